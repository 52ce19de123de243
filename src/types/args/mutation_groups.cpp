#include "types/args/mutation_groups.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::args::CanvasGroupPositionArgs, types::args::CanvasGroupMemberPatchArgs,
                          types::args::CanvasGroupCreateArgs, types::args::CanvasGroupUpdateArgs,
                          types::args::CanvasGroupDissolveArgs, types::args::CanvasSplitCreateArgs,
                          types::args::SplitPlacementArgs, types::args::SplitscreenCreateAndActivateArgs,
                          types::args::SplitscreenReplaceActiveMemberArgs, types::args::SplitscreenCloseMemberArgs,
                          types::args::SplitscreenDestroyRelationArgs, types::args::ContextRuntimeActivateSplitArgs,
                          types::args::ContextRuntimeActivateSoloArgs,
                          types::args::ContextRuntimeSetNotificationsMutedArgs)
} // namespace merivane::wire
