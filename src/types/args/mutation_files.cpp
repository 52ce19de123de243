#include "types/args/mutation_files.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::args::FileBrowserNavigationUpsertArgs, types::args::FileBrowserLinkCreateArgs,
                          types::args::FileBrowserRenameLinkArgs, types::args::FileBrowserUpdateLinkTargetArgs,
                          types::args::FileBrowserEntityMutationArgs, types::args::FileBrowserTrashBeginMoveArgs,
                          types::args::FileBrowserTrashRenameArgs, types::args::FileBrowserTrashRemoveArgs,
                          types::args::FileBrowserSortPreferenceUpsertArgs,
                          types::args::FileBrowserSortPreferenceRemoveArgs)
} // namespace merivane::wire
