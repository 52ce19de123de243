#include "types/args/mutation_canvas.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::args::CanvasNoteColorInput, types::args::CanvasAppCreateArgs,
                          types::args::CanvasAppUpdateArgs, types::args::CanvasAppUsageRecordArgs,
                          types::args::CanvasNoteCreateArgs, types::args::CanvasNoteUpdateArgs,
                          types::args::CanvasFileCreateArgs, types::args::CanvasFileUpdateReferenceArgs,
                          types::args::CanvasFileUpdatePositionArgs, types::args::RectUpdateArgs,
                          types::args::CanvasObjectRemoveArgs, types::args::StageUpsertArgs)
} // namespace merivane::wire
