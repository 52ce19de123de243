#include "types/system_records.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::wire {
// Each described type of system_records.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(types::PrivacyPermissionKind, types::PrivacyPermissionStatus, types::PrivacyPermission,
                          types::AudioState, types::SearchScope, types::SearchNameMatch, types::SearchContentMatch,
                          types::SearchFailure, types::SearchEventData, types::OsApplicationInfo,
                          types::ModifierKeyState, types::CrashDumpsError, types::UpdateStatus, types::UpdateError,
                          types::AppUpdateState)
} // namespace merivane::wire
