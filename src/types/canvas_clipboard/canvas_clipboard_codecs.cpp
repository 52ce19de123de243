#include "types/canvas_clipboard/canvas_clipboard_command_records.hpp"
#include "types/canvas_clipboard/canvas_clipboard_events.hpp"
#include "types/events/listed_payloads.hpp"
#include "support/json/codec_instances.hpp"

// The codecs of the canvas clipboard area's records, instantiated once.
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::CanvasClipboardApplyOutcome, types::CanvasClipboardRead,
                          types::args::CanvasClipboardScope, types::args::CanvasGroupMemberRef,
                          types::args::CanvasClipboardContent, types::args::CanvasClipboardPlacement,
                          types::args::CanvasClipboardWriteArgs, types::args::CanvasClipboardPasteArgs,
                          types::events::CanvasClipboardSource, types::events::CanvasPendingCutChangedData,
                          types::events::CanvasClipboardPoint, types::events::CanvasClipboardNote,
                          types::events::CanvasClipboardEntity)
} // namespace merivane::wire

// The payload writers of the area's events.
MERIVANE_EVENTS_INSTANTIATE(merivane::types::events::CanvasClipboardEventTypes)
