#include "plugins/browser/active_context.hpp"

namespace merivane::browser {

void ActiveContextStore::store(const types::args::ActiveContextTransition& transition) {
    std::lock_guard lock(mutex_);
    id_ = transition.next_context_id;
}

std::optional<std::string> ActiveContextStore::active_context_id() const {
    std::lock_guard lock(mutex_);
    return id_;
}

} // namespace merivane::browser
