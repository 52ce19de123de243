#include "plugins/db/state/active_context_cache.hpp"

#include <mutex>

#include <fmt/format.h>

#include "plugins/db/state/db_log.hpp"

namespace merivane::db {
namespace {

struct Cache {
    std::mutex mutex;
    ActiveContextState state;
};

Cache& cache() {
    static Cache instance; // process-wide by design: the notification hub reads it from any thread
    return instance;
}

} // namespace

std::string ActiveContextState::debug_text() const {
    switch (kind) {
    case Kind::unknown: return "Unknown";
    case Kind::none: return "None";
    case Kind::context: return fmt::format("Context(\"{}\")", context_id);
    }
    return "Unknown";
}

bool active_context_cache_set(const std::optional<std::string>& context_id) {
    ActiveContextState next;
    next.kind = context_id ? ActiveContextState::Kind::context : ActiveContextState::Kind::none;
    if (context_id) next.context_id = *context_id;
    {
        std::lock_guard lock(cache().mutex);
        if (cache().state.kind != ActiveContextState::Kind::unknown && cache().state == next) return true;
        cache().state = next;
    }
    db_logger(kActiveContextLogTarget)->debug("[switch] active context is now {}", next.debug_text());
    return false;
}

ActiveContextState active_context_cache_get() {
    std::lock_guard lock(cache().mutex);
    return cache().state;
}

void active_context_cache_reset_for_tests() {
    std::lock_guard lock(cache().mutex);
    cache().state = ActiveContextState{};
}

} // namespace merivane::db
