#include <atomic>

#include "platform/shell/change_notify.hpp"

namespace merivane::platform::shell {

namespace {
std::atomic<int> associations_changed_calls{0};
}

void notify_associations_changed() { associations_changed_calls.fetch_add(1); }

int stand_in::associations_changed_count() { return associations_changed_calls.load(); }

} // namespace merivane::platform::shell
