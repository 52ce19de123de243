#pragma once

namespace merivane::platform::shell {

// Tells the shell that file associations changed (SHChangeNotify with SHCNE_ASSOCCHANGED and
// SHCNF_DWORD | SHCNF_FLUSH, no items). This machine has no shell: the stand-in counts the calls.
void notify_associations_changed();

namespace stand_in {
// How many association changes were announced in this process.
int associations_changed_count();
} // namespace stand_in

} // namespace merivane::platform::shell
