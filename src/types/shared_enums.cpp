#include "types/shared_enums.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::wire {
// Each described type of shared_enums.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(types::FileBrowserOsRootKind, types::FileBrowserContextRootKind,
                          types::FileBrowserTrashState, types::FileBrowserSortColumn, types::FileBrowserSortDirection,
                          types::AiChatMessageRole, types::SoloSide, types::CanvasFileSource, types::CanvasAppType,
                          types::ImageCacheKind, types::MessengerVariant, types::CanvasGroupMemberKind,
                          types::TelegramTheme, types::PasswordsMenuItem, types::MainSearchFocusKind)
} // namespace merivane::wire
