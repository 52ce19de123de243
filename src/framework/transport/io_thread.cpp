/*
 * Runs an io_context on a named thread until stopped. The thread's lambda shares ownership of the
 * state, so the context outlives the loop using it.
 */
#include "framework/transport/io_thread.hpp"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>

#include "support/panic.hpp"

namespace merivane::framework::transport {

IoThread::IoThread(std::string name) : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, name = std::move(name)] {
        // Linux takes at most 15 characters plus the terminator and rejects longer names whole.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        // Without this guard run() would return as soon as no work was queued.
        auto work = boost::asio::make_work_guard(state->io);
        state->io.run();
    });
}

IoThread::~IoThread() {
    stop();
    if (thread_.joinable()) {
        if (on_thread())
            panic("the io thread was destroyed on itself");
        thread_.join();
    }
}

void IoThread::stop() {
    if (!thread_.joinable())
        return;
    state_->io.stop();
    if (!on_thread())
        thread_.join(); // on the thread itself: the loop returns after this handler, the destructor joins
}

} // namespace merivane::framework::transport
