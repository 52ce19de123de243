#include "types/db_records.hpp"

namespace merivane::wire {
// Each described type of db_records.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(types::DbEmbeddedProbe, types::DbSyncTickStatus, types::DbSyncBlockedMutationsStatus, types::DbSchedulerTickStatus,
                          types::DbEmbeddedSyncStatus, types::CanvasAppPreview, types::DbSearchKind,
                          types::DbSearchMatchedField, types::DbSearchMessenger, types::DbSearchRange,
                          types::DbSearchContextHit, types::DbSearchContextSummary, types::DbSearchAppHit,
                          types::DbSearchTextHit, types::DbSearchChatHit, types::DbSearchEntityHit,
                          types::DbSearchEntityGroup, types::DbSearchLimits)
} // namespace merivane::wire
