#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A one-to-many boolean signal, initially false, that also reports the loss of its sender: a
// receiver reads it as raised once the sender raised it or was dropped. Thread-safe.
namespace merivane::updater {

class CancelReceiver;

class CancelSender {
public:
    CancelSender();
    ~CancelSender();
    CancelSender(const CancelSender&) = delete;
    CancelSender& operator=(const CancelSender&) = delete;

    void raise();
    CancelReceiver subscribe() const;

private:
    friend class CancelReceiver;
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

class CancelReceiver {
public:
    CancelReceiver() = default;
    // Raised, or its sender gone. A receiver without a sender reads as raised.
    bool raised() const;
    // Whether the sender raised it (a dropped sender alone does not count).
    bool value() const;
    // Runs `watcher` once, on the thread that raises or drops the sender (at once when that has
    // happened already).
    void on_raised(std::function<void()> watcher) const;

private:
    friend class CancelSender;
    explicit CancelReceiver(std::shared_ptr<CancelSender::Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<CancelSender::Shared> shared_;
};

} // namespace merivane::updater
