#include "types/db/db_command_records.hpp"
#include "types/db/db_events.hpp"
#include "types/events/listed_payloads.hpp"
#include "types/db/workspace_records.hpp"
#include "support/json/codec_instances.hpp"
#include "support/panic.hpp"

namespace merivane::types::events {

DbLiveRow DbLiveChange::row() const {
    if (!text_) return row_;
    // The text is the wire writer's form of a row: one that does not read back is a broken build.
    auto read = wire::read_text<DbLiveRow>(*text_);
    if (!read) panic("a live change's text is not a row: " + read.error().message());
    return std::move(*read);
}

} // namespace merivane::types::events

namespace merivane::wire {
DescribeResult TypeOf<types::events::DbLiveChange>::describe(TypeCatalogue& c) { return wire::describe<types::events::DbLiveRow>(c); }
} // namespace merivane::wire

// The codecs of the database area's records, instantiated once (part 2 of 2).
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::DbSearchContextHit, types::DbSearchContextSummary, types::DbSearchAppHit,
                          types::DbSearchTextHit, types::DbSearchChatHit, types::DbSearchEntityHit,
                          types::DbSearchEntityGroup, types::DbSearchLimits,
                          types::args::CanvasAppPreviewsByContextInput,
                          types::args::SubscribePoolSnapshotInput, types::args::SubscribePoolChangesInput,
                          types::args::DbSearchFilters, types::args::DbGlobalSearchInput,
                          types::events::DbPoolSnapshotPayload, types::events::DbPoolChangesSet,
                          types::events::DbPoolChangesPayload, types::events::DbProjectionInvalidatedPayload,
                          types::events::CanvasAppUsageStatsInvalidatedData)
MERIVANE_WIRE_INSTANTIATE(types::SearchHistoryEntry, types::FileBrowserSortPreference)
} // namespace merivane::wire

// The payload writers of the area's events.
MERIVANE_EVENTS_INSTANTIATE(merivane::types::events::DbEventTypes)
