#include "types/events/event_payloads.hpp"

// The browser tab types of event_payloads.hpp, instantiated once (apart from the others so that
// they compile in parallel); the extension, download and selection ones are beside it.
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::events::CloseBrowserTabStatus, types::events::BrowserUrlPresentation,
                          types::events::EventBrowserTitleData, types::events::EventBrowserLoadingData,
                          types::events::EventNavStateData, types::events::EventAddressChangeData,
                          types::events::EventFaviconData, types::events::EventPopupHeaderData,
                          types::events::EventOpenNewTabData, types::events::EventOpenTabBrowserData,
                          types::events::EventErrorLoadingData, types::events::EventEndLoadData,
                          types::events::CloseBrowserTabResult, types::events::EventContextCefTabsClosedData,
                          types::events::EventCloseTabData, types::events::EventActivateTabData,
                          types::events::EventSuspendTabData)
} // namespace merivane::wire
