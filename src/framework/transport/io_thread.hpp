#pragma once

#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

namespace merivane::framework::transport {

// A single-threaded io_context run by one named thread of its own. Handlers on it never race one
// another, so what they own needs no lock and `dispatch` from a handler runs inline.
// stop() ends the loop and joins the thread; called on the thread itself (from a handler) it ends
// the loop only, and the destructor joins the thread: no thread joins itself, and destroying the
// object on its own thread is a broken invariant (a panic). The destructor stops. Handlers still
// queued are destroyed with the context.
class IoThread {
public:
    explicit IoThread(std::string name);
    ~IoThread();
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    boost::asio::io_context& context() { return state_->io; }
    bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }
    void stop();

private:
    struct State {
        boost::asio::io_context io{1};
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace merivane::framework::transport
