#include "types/command_results.hpp"

// The file, network and extension types of command_results.hpp, instantiated once.
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::ReplaceMovePathStatus, types::TargetType, types::Icon, types::TreeFolderMetadata,
                          types::FileMetadata, types::FilesMetadata, types::CopyJobUpdate,
                          types::ReplaceMovePathResult, types::LinkTargetResult, types::ScannedWifiNetwork,
                          types::WifiStatusResult, types::WifiConnectionResult, types::AgentAttachmentPick,
                          types::ExtensionOpStatus, types::ExtensionActionResult)
} // namespace merivane::wire
