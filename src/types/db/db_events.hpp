#pragma once

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json/wire.hpp"
#include "types/args/db_live_value.hpp"
#include "types/events/event.hpp"

// The database area's event payloads and events.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::events {

// One row or one change of a live pool: column name to value, written with its keys in
// ascending byte order (the map's order). A change also carries "__op__" and "__source__".
using DbLiveRow = std::map<std::string, args::DbLiveValue>;

// One change of a live pool: a row with "__op__" and "__source__". Held as that row, or as the
// text the wire writer writes for it, made straight from the server's row text (a write's change
// log); a compact text writer sends that text as it is, every other reader of the change reads it.
class DbLiveChange {
public:
    DbLiveChange() = default;
    DbLiveChange(DbLiveRow row) : row_(std::move(row)) {} // a row is a change
    // `text` is one JSON object in the form the wire writer writes a DbLiveRow.
    static DbLiveChange of_text(std::string text) {
        DbLiveChange out;
        out.text_ = std::move(text);
        return out;
    }
    // The change as a row: read from its text when it is held as one.
    DbLiveRow row() const;
    // The text it is held as, if any; otherwise it is held as `held_row`.
    const std::string* text() const { return text_ ? &*text_ : nullptr; }
    const DbLiveRow& held_row() const { return row_; }
    friend bool operator==(const DbLiveChange& a, const DbLiveChange& b) { return a.row() == b.row(); }

private:
    DbLiveRow row_;
    std::optional<std::string> text_;
};

struct DbPoolSnapshotPayload {
    std::string name;
    std::vector<DbLiveRow> rows;
};
struct DbPoolChangesSet {
    std::string name;
    std::optional<std::string> context_id;
    std::vector<DbLiveChange> changes;
};
struct DbPoolChangesPayload {
    std::vector<DbPoolChangesSet> sets;
};
struct DbProjectionInvalidatedPayload {
    std::string reason;
};

struct CanvasAppUsageStatsInvalidatedData {
    std::string context_id;
};

MERIVANE_EVENT_TO(CanvasAppUsageStatsInvalidatedEvent, "main", CanvasAppUsageStatsInvalidatedData);
MERIVANE_EVENT_IN(DbPoolChangesEvent, "plugins::db::types", DbPoolChangesPayload);
MERIVANE_EVENT_IN(DbPoolSnapshotEvent, "plugins::db::types", DbPoolSnapshotPayload);
MERIVANE_EVENT_IN(DbProjectionInvalidatedEvent, "plugins::db::types", DbProjectionInvalidatedPayload);

} // namespace merivane::types::events

namespace merivane::wire {

// A change is read, written and described as its row; a compact text writer sends a change held
// as text as it is.
template <>
struct ValueReader<types::events::DbLiveChange> {
    template <class S>
    static Result<void> read(const S& s, types::events::DbLiveChange& out) {
        types::events::DbLiveRow row;
        TRY(read_into(s, row));
        out = types::events::DbLiveChange(std::move(row));
        return {};
    }
};
template <>
struct ValueWriter<types::events::DbLiveChange> {
    template <class K>
    static void write(K& sink, const types::events::DbLiveChange& v) {
        if (const std::string* text = v.text()) {
            if constexpr (std::is_same_v<K, TextSink>) {
                if (!sink.indented()) {
                    sink.raw(*text);
                    return;
                }
            }
            write_into(sink, v.row());
            return;
        }
        write_into(sink, v.held_row());
    }
};
template <>
struct TypeOf<types::events::DbLiveChange> {
    static DescribeResult describe(TypeCatalogue& c); // as DbLiveRow
};

MERIVANE_DESCRIBE_DEFAULTS("plugins::db::types", Rename::CamelCase);
MERIVANE_DESCRIBE(types::events::DbPoolSnapshotPayload) {
    static constexpr int line = 925;
    static constexpr auto fields = wire::fields(required("name", &T::name), required("rows", &T::rows));
};
MERIVANE_DESCRIBE(types::events::DbPoolChangesSet) {
    static constexpr int line = 930;
    static constexpr auto fields = wire::fields(
        required("name", &T::name),
        optional("context_id", &T::context_id),
        required("changes", &T::changes));
};
MERIVANE_DESCRIBE(types::events::DbPoolChangesPayload) {
    static constexpr int line = 938;
    static constexpr auto fields = wire::fields(required("sets", &T::sets));
};
MERIVANE_DESCRIBE(types::events::DbProjectionInvalidatedPayload) {
    static constexpr int line = 943;
    static constexpr auto fields = wire::fields(required("reason", &T::reason));
};

MERIVANE_DESCRIBE_AS(types::events::CanvasAppUsageStatsInvalidatedData, "CanvasAppUsageStatsInvalidatedEvent") {
    static constexpr int line = 254;
    static constexpr std::string_view module = "plugins::db::types::canvas_usage";
    static constexpr auto fields = wire::fields(required("context_id", &T::context_id));
};

} // namespace merivane::wire

// The area's events: their emitters' payload writers (compiled in the area's codecs file) and the
// area's line in AllEventTypes.
namespace merivane::types::events {
MERIVANE_AREA_EVENTS(DbEventTypes, CanvasAppUsageStatsInvalidatedEvent,
                     DbPoolChangesEvent,
                     DbPoolSnapshotEvent,
                     DbProjectionInvalidatedEvent);
} // namespace merivane::types::events
