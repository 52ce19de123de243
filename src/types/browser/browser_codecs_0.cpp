#include "types/browser/browser_command_records.hpp"
#include "types/browser/browser_events.hpp"
#include "support/json/codec_instances.hpp"

// The codecs of the browser area's records, instantiated once (part 1 of 3).
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::PasswordOperationResult, types::ExtensionOpStatus,
                          types::ExtensionActionResult, types::args::ActiveContextTransitionReason,
                          types::args::ActiveContextTransition, types::args::BrowserPositionAnchor,
                          types::events::NativeAppState, types::events::NativeOperationType,
                          types::events::NativeAppStateChanged, types::events::WndPosition,
                          types::events::NativeAppWindowEventData, types::events::NativeOperationFailed,
                          types::events::CloseBrowserTabStatus, types::events::BrowserUrlPresentation,
                          types::events::EventBrowserTitleData, types::events::EventBrowserLoadingData,
                          types::events::EventNavStateData, types::events::EventAddressChangeData,
                          types::events::EventFaviconData, types::events::EventPopupHeaderData,
                          types::events::EventOpenNewTabData, types::events::EventOpenTabBrowserData,
                          types::events::EventErrorLoadingData)
} // namespace merivane::wire
