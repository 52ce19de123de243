#include "types/browser/browser_command_records.hpp"
#include "types/browser/browser_events.hpp"
#include "types/events/listed_payloads.hpp"
#include "support/json/codec_instances.hpp"

// The codecs of the browser area's records, instantiated once (part 2 of 3).
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::events::EventEndLoadData, types::events::CloseBrowserTabResult,
                          types::events::EventContextCefTabsClosedData, types::events::EventCloseTabData,
                          types::events::EventActivateTabData, types::events::EventSuspendTabData,
                          types::events::DownloadState, types::events::TextSelectionAction,
                          types::events::LinkContextId, types::events::EventBrowserAudioState,
                          types::events::EventDownloadStatus, types::events::EventTabInMemoryData,
                          types::events::EventFramePresentedData, types::events::EventDownloadOnlyTabData,
                          types::events::EventTextSelectionActionData,
                          types::events::EventExtensionInstalledData,
                          types::events::EventExtensionUninstalledData,
                          types::events::EventExtensionEnabledData, types::events::EventExtensionDisabledData,
                          types::events::EventExtensionPopupClosedData,
                          types::events::EventExtensionActionUpdatedData, types::events::LinkContext,
                          types::events::BrowserFileDialogData)
} // namespace merivane::wire

// The payload writers of the area's events.
MERIVANE_EVENTS_INSTANTIATE(merivane::types::events::BrowserEventTypes)
