#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "support/thread_checker.hpp"

namespace merivane::db {

// The last known active context, kept so that nobody outside the database worker has to ask the
// database.
struct ActiveContextState {
    enum class Kind { unknown, none, context };
    Kind kind = Kind::unknown;
    std::string context_id; // set for Kind::context

    // "Unknown", "None" or Context("<id>").
    std::string debug_text() const;
    friend bool operator==(const ActiveContextState&, const ActiveContextState&) = default;
};

// One application's cache: written by its database worker only, read from any thread (the
// notification hub reads it through the database's port). The worker's session binds the writer
// to its thread; `set` from another thread then panics.
class ActiveContextCache {
public:
    // Names the calling thread as the one writer (a later worker takes over from an ended one).
    void bind_writer() { writer_.bind(); }
    // Stores the active context (none for an absent id). Returns true when the cache already held
    // that state, false when it changed (Unknown equals nothing).
    bool set(const std::optional<std::string>& context_id);
    // A copy of the cached state.
    ActiveContextState get() const;

private:
    mutable std::mutex mutex_;
    ActiveContextState state_;
    ThreadChecker writer_;
};

} // namespace merivane::db
