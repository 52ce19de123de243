#include "types/browser_records.hpp"

namespace merivane::wire {
// Each described type of browser_records.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(types::SitePermissionValue, types::SitePermission, types::PasswordEntryData,
                          types::PasswordOperationStatus, types::PasswordImportFailureReasonData,
                          types::PasswordImportFailureData, types::EventPasswordImportComplete,
                          types::ExtensionDisableReason, types::ExtensionPageKind, types::ExtensionPage,
                          types::ExtensionInfo, types::ExtensionActionBadge, types::ExtensionMenuItemType,
                          types::ExtensionMenuItem, types::ExtensionLoadError, types::ExtensionLoadFailure)
} // namespace merivane::wire
