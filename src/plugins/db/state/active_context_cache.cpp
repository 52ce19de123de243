/*
 * Holds the active context behind a mutex so that other threads can read it by copy, while writes
 * are tied to one bound thread. The writer has to be bound before the first set, which checks the
 * calling thread before it touches the state.
 */
#include "plugins/db/state/active_context_cache.hpp"

#include <fmt/format.h>

#include "plugins/db/state/db_log.hpp"

namespace merivane::db {
std::string ActiveContextState::debug_text() const {
    switch (kind) {
    case Kind::unknown: return "Unknown";
    case Kind::none: return "None";
    case Kind::context: return fmt::format("Context(\"{}\")", context_id);
    }
    return "Unknown";
}

bool ActiveContextCache::set(const std::optional<std::string>& context_id) {
    writer_.assert_on_owner("ActiveContextCache::set");
    ActiveContextState next;
    next.kind = context_id ? ActiveContextState::Kind::context : ActiveContextState::Kind::none;
    if (context_id) next.context_id = *context_id;
    {
        std::lock_guard lock(mutex_);
        if (state_.kind != ActiveContextState::Kind::unknown && state_ == next) return true;
        state_ = next;
    }
    // Logged after the lock is released and from the local copy, so readers do not wait for the
    // logger.
    db_logger(kActiveContextLogTarget)->debug("[switch] active context is now {}", next.debug_text());
    return false;
}

ActiveContextState ActiveContextCache::get() const {
    std::lock_guard lock(mutex_);
    return state_;
}

} // namespace merivane::db
