#include "types/clipboard/clipboard_command_records.hpp"
#include "support/json/codec_instances.hpp"

// The codecs of the clipboard area's records, instantiated once.
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::args::ClipboardPayload)
} // namespace merivane::wire
