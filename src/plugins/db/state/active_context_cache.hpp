#pragma once

#include <optional>
#include <string>

namespace merivane::db {

// The last known active context, kept process-wide so that nobody outside the database worker has
// to ask the database. Written by the worker thread only; read from any thread.
struct ActiveContextState {
    enum class Kind { unknown, none, context };
    Kind kind = Kind::unknown;
    std::string context_id; // set for Kind::context

    // "Unknown", "None" or Context("<id>").
    std::string debug_text() const;
    friend bool operator==(const ActiveContextState&, const ActiveContextState&) = default;
};

// Stores the active context (none for an absent id). Returns true when the cache already held that
// state, false when it changed (Unknown equals nothing).
bool active_context_cache_set(const std::optional<std::string>& context_id);
// A copy of the cached state.
ActiveContextState active_context_cache_get();
// Puts the cache back into its start state; for tests of code that depends on the first setting.
void active_context_cache_reset_for_tests();

} // namespace merivane::db
