/*
 * Lists a further group of payload types for the wire codecs, again as one macro call without
 * functions or state.
 */
#include "types/events/event_payloads.hpp"

// The browser's extension, download, selection and link types of event_payloads.hpp, instantiated
// once.
namespace merivane::wire {
// When a type moves between this list and a sibling's, delete the old entry in the same change;
// two entries would define the same instantiations twice, none would leave them undefined.
MERIVANE_WIRE_INSTANTIATE(types::events::DownloadState, types::events::TextSelectionAction,
                          types::events::LinkContextId, types::events::EventBrowserAudioState,
                          types::events::EventDownloadStatus, types::events::EventTabInMemoryData,
                          types::events::EventFramePresentedData, types::events::EventDownloadOnlyTabData,
                          types::events::EventTextSelectionActionData, types::events::EventExtensionInstalledData,
                          types::events::EventExtensionUninstalledData, types::events::EventExtensionEnabledData,
                          types::events::EventExtensionDisabledData, types::events::EventExtensionPopupClosedData,
                          types::events::EventExtensionActionUpdatedData, types::events::LinkContext)
} // namespace merivane::wire
