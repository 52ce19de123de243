#include "types/args/input_records.hpp"

namespace merivane::wire {
// Each described type of input_records.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(types::args::CanvasClipboardScope, types::args::CanvasGroupMemberRef,
                          types::args::CanvasClipboardContent, types::args::CanvasClipboardPlacement,
                          types::args::CanvasClipboardWriteArgs, types::args::CanvasClipboardPasteArgs,
                          types::args::CanvasAppPreviewsByContextInput, types::args::SubscribePoolSnapshotInput,
                          types::args::SubscribePoolChangesInput, types::args::ActiveContextTransitionReason,
                          types::args::ActiveContextTransition, types::args::MessengerTemplates,
                          types::args::AskTemplates, types::args::AgentTemplates, types::args::UpdateTemplates,
                          types::args::PasswordsImportTemplates, types::args::NotificationTemplates,
                          types::args::DbSearchFilters, types::args::DbGlobalSearchInput)
} // namespace merivane::wire
