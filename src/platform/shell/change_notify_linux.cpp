/*
 * Counts association-change notices in an atomic, so both calls work from any thread without a
 * lock.
 */
#include "platform/shell/change_notify.hpp"

namespace merivane::platform::shell {

void ShellChangeNotify::notify_associations_changed() { associations_changed_.fetch_add(1); }

int ShellChangeNotify::associations_changed_count() const { return associations_changed_.load(); }

} // namespace merivane::platform::shell
