#include "types/events/event_payloads.hpp"

// The browser tab and extension types of event_payloads.hpp, instantiated once (apart from the
// others so that the two compile in parallel).
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::events::DownloadState, types::events::CloseBrowserTabStatus,
                          types::events::TextSelectionAction, types::events::BrowserUrlPresentation,
                          types::events::EventBrowserTitleData, types::events::EventBrowserLoadingData,
                          types::events::EventNavStateData, types::events::EventAddressChangeData,
                          types::events::EventFaviconData, types::events::EventPopupHeaderData,
                          types::events::EventOpenNewTabData, types::events::LinkContextId,
                          types::events::EventOpenTabBrowserData, types::events::EventErrorLoadingData,
                          types::events::EventEndLoadData, types::events::EventBrowserAudioState,
                          types::events::EventDownloadStatus, types::events::CloseBrowserTabResult,
                          types::events::EventContextCefTabsClosedData, types::events::EventCloseTabData,
                          types::events::EventActivateTabData, types::events::EventSuspendTabData,
                          types::events::EventTabInMemoryData, types::events::EventFramePresentedData,
                          types::events::EventDownloadOnlyTabData,
                          types::events::EventTextSelectionActionData, types::events::EventExtensionInstalledData,
                          types::events::EventExtensionUninstalledData, types::events::EventExtensionEnabledData,
                          types::events::EventExtensionDisabledData, types::events::EventExtensionPopupClosedData,
                          types::events::EventExtensionActionUpdatedData,
                          types::events::LinkContext)
} // namespace merivane::wire
