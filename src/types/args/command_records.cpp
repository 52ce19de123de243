#include "types/args/command_records.hpp"

namespace merivane::wire {
// Each described type of command_records.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(types::args::Rect, types::args::ScrollPoint, types::args::BrowserPositionAnchor,
                          types::args::AttachedWindowBounds, types::args::AuthCancelLoginInput,
                          types::args::CopyJobRequest, types::args::ReplaceMovePathRequest, types::args::Tooltip,
                          types::args::ClipboardPayload, types::args::AgentChatHistoryMessage)
} // namespace merivane::wire
