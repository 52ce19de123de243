#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/async_mutex.hpp"
#include "types/canvas_clipboard/canvas_clipboard_records.hpp"

namespace merivane::canvas_clipboard {

// The last confirmed cut: what was cut and the exact text written to the system clipboard.
struct CanvasPendingCut {
    types::args::CanvasClipboardContent content;
    std::vector<std::string> source_context_ids;
    std::optional<std::string> owner_id;
    std::string clipboard_json;
};

struct CanvasClipboardFields {
    std::optional<std::string> owner_id;
    std::optional<CanvasPendingCut> pending;
    std::uint64_t revision = 0;   // one more for every publication of the pending cut
    std::uint64_t generation = 0; // one more for every change of owner
};

// The canvas clipboard's process-wide state behind one asynchronous, first-come lock. Every
// command that uses it holds the lock for its whole run, across the system clipboard and the
// database worker, so they run one after another. The fields are reached only through a `Locked`.
// Thread-safe.
class CanvasClipboardState {
public:
    // The held lock and the fields it guards; movable to another thread; released when dropped.
    class Locked {
    public:
        CanvasClipboardFields& operator*() const { return *fields_; }
        CanvasClipboardFields* operator->() const { return fields_; }

    private:
        friend class CanvasClipboardState;
        Locked(framework::AsyncMutex::Guard guard, CanvasClipboardFields* fields)
            : guard_(std::move(guard)), fields_(fields) {}
        framework::AsyncMutex::Guard guard_;
        CanvasClipboardFields* fields_;
    };

    CanvasClipboardState() : mutex_(framework::AsyncMutex::create()) {}

    // Waits on this thread: blocking-pool tasks only (asynchronous command bodies run there).
    Locked lock() { return Locked(mutex_->lock(), &fields_); }
    // Runs `then` with the lock: at once when it is free, else on the thread that releases it.
    void lock_async(std::move_only_function<void(Locked)> then) {
        mutex_->lock_async([this, then = std::move(then)](framework::AsyncMutex::Guard guard) mutable {
            then(Locked(std::move(guard), &fields_));
        });
    }

private:
    std::shared_ptr<framework::AsyncMutex> mutex_;
    CanvasClipboardFields fields_;
};

// No owner, no pending cut, revision and generation 0.
inline std::shared_ptr<CanvasClipboardState> canvas_clipboard_state_new() {
    return std::make_shared<CanvasClipboardState>();
}

} // namespace merivane::canvas_clipboard
