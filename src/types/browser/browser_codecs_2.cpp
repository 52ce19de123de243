#include "types/browser/browser_records.hpp"
#include "support/json/codec_instances.hpp"

// The codecs of the browser area's records, instantiated once (part 3 of 3).
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::SitePermissionValue, types::SitePermission, types::PasswordEntryData,
                          types::PasswordOperationStatus, types::PasswordImportFailureReasonData,
                          types::PasswordImportFailureData, types::EventPasswordImportComplete,
                          types::ExtensionDisableReason, types::ExtensionPageKind, types::ExtensionPage,
                          types::ExtensionInfo, types::ExtensionActionBadge, types::ExtensionMenuItemType,
                          types::ExtensionMenuItem, types::ExtensionLoadError, types::ExtensionLoadFailure)
} // namespace merivane::wire
