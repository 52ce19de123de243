/*
 * Declares the plain records that the database commands take and return, and below them the
 * descriptors that tie members to wire keys. The codec works from the descriptor and not from the
 * struct, so a new member stays off the wire until its descriptor lists it. Records nest: a global
 * search answer holds context hits and groups, and a group holds a context summary with a variant
 * of entity hits, each with a descriptor of its own. The live pool answers borrow their row type
 * from the event records, so a first answer and later events share one value form.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/json/wire.hpp"
#include "types/db/db_events.hpp"

// The database area's command argument and result records.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types {

// An outcome keeps failures that may be tried again apart from final ones. Idle is a real outcome;
// a loop with nothing to report leaves last_status empty instead.
enum class DbSyncTickStatus { Idle, Applied, Sent, Aborted, RetryableFailure, TerminalFailure };

// Answer of the probe: the engine's version, the tables of the workspace schemas, the first
// open's duration.
struct DbEmbeddedProbe {
    std::string version;
    std::int64_t table_count = 0;
    std::uint64_t opened_in_ms = 0;
};

// Counts of the signed-in user's outbox mutations that the server refused or that failed for good.
struct DbSyncBlockedMutationsStatus {
    std::int64_t rejected = 0;
    std::int64_t failed_terminal = 0;
};

// The state of one tick loop of the sync scheduler; times are texts formed by the scheduler.
struct DbSchedulerTickStatus {
    bool running = false;
    std::optional<std::string> next_run_at;
    std::optional<std::string> last_run_at;
    std::optional<DbSyncTickStatus> last_status;
    std::optional<std::string> last_message;
};

// Holds one tick status for each direction, with its own running flag. The flags here and in the
// two loops are set independently: nothing in the record derives scheduler_running from
// read.running or write.running.
struct DbEmbeddedSyncStatus {
    bool auth_configured = false;
    bool scheduler_running = false;
    DbSyncBlockedMutationsStatus blocked_mutations;
    DbSchedulerTickStatus read;
    DbSchedulerTickStatus write;
};

// The icon is a plain text here, while DbSearchAppHit::icon may be absent. A preview without an
// icon therefore still carries a text, by default the empty one.
struct CanvasAppPreview {
    std::string context_id;
    std::string app_id;
    std::string icon;
};

// Serves both as a search filter and as the kind of a context hit. Its numbers are not indexes
// into DbSearchEntityHit: Context comes first here, so CanvasApp is 1 in this enum and 0 in
// DbSearchEntityHit::Index. Convert by name, not by cast.
enum class DbSearchKind { Context, CanvasApp, CanvasSplit, CanvasNote, MessengerChat };
enum class DbSearchMatchedField { Title, Name, Url, Content, LeftName, LeftUrl, RightName, RightUrl };
enum class DbSearchMessenger { External, Telegram };

struct DbSearchRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

// The kind is stored as an ordinary member and starts as Context, so a context hit has a "kind"
// key on the wire just as entity hits do, where the variant's tag supplies it.
struct DbSearchContextHit {
    DbSearchKind kind = DbSearchKind::Context;
    std::string id;
    std::string title;
    std::string color;
    std::string search_text;
    std::vector<DbSearchMatchedField> matched_fields;
    std::vector<DbSearchRange> ranges;
    bool truncated_start = false;
    bool truncated_end = false;
};

// The part of a context that a group of entities needs as its heading. It repeats id, title and
// color so that a group can be read without finding its context among the context hits.
struct DbSearchContextSummary {
    std::string id;
    std::string title;
    std::string color;
};

// Has no kind member because DbSearchEntityHit writes the "kind" tag into the same JSON object; a
// member of that name would claim the same key.
struct DbSearchAppHit {
    std::string id;
    std::optional<std::string> icon;
    std::string search_text;
    std::vector<DbSearchMatchedField> matched_fields;
    std::vector<DbSearchRange> ranges;
    bool truncated_start = false;
    bool truncated_end = false;
};

// Shared by the split and note hits.
struct DbSearchTextHit {
    // Nothing in the record tells a split from a note. That is known only from the index of the
    // alternative that holds it in DbSearchEntityHit.
    std::string id;
    std::string search_text;
    std::vector<DbSearchMatchedField> matched_fields;
    std::vector<DbSearchRange> ranges;
    bool truncated_start = false;
    bool truncated_end = false;
};

struct DbSearchChatHit {
    std::string id;
    std::string added_chat_id;
    // A hit built without setting this is written as Telegram, so code that makes hits for the
    // other value must set it.
    DbSearchMessenger messenger = DbSearchMessenger::Telegram;
    std::optional<std::string> avatar_url;
    std::string search_text;
    std::vector<DbSearchMatchedField> matched_fields;
    std::vector<DbSearchRange> ranges;
    bool truncated_start = false;
    bool truncated_end = false;
};

// DbSearchTextHit appears twice, so access by type does not compile for it, and a bare text hit
// cannot be converted to this variant. Build and read those alternatives by index, for example
// with std::in_place_index<CanvasNote> and std::get<CanvasNote>. A default-constructed value holds
// index 0, an app hit with empty fields.
struct DbSearchEntityHit : std::variant<DbSearchAppHit, DbSearchTextHit, DbSearchTextHit, DbSearchChatHit> {
    using variant::variant;
    // The order must match both the alternatives above and the record_variant numbers in the
    // descriptor. Swapping CanvasSplit and CanvasNote would still compile, since both hold the
    // same type, but notes would then go out tagged as splits. The enum is unscoped so that its
    // names serve directly as index arguments.
    enum Index : std::size_t { CanvasApp, CanvasSplit, CanvasNote, MessengerChat };
};

struct DbSearchEntityGroup {
    DbSearchContextSummary context;
    std::vector<DbSearchEntityHit> entities;
};

// The optional "limits" of a global search; absent counts mean no limit.
struct DbSearchLimits {
    // The two counts are independent: contexts = 5 with entities empty bounds only the contexts. A
    // present 0 is a count and is not the same as an absent one.
    std::optional<std::uint32_t> contexts;
    std::optional<std::uint32_t> entities;
};

} // namespace merivane::types

namespace merivane::types::args {

struct CanvasAppPreviewsByContextInput {
    std::string context_id;
    // Signed, unlike the counts in DbSearchLimits, so a negative number gets through decoding and
    // its meaning is left to the command.
    std::optional<std::int64_t> limit;
};

struct SubscribePoolSnapshotInput {
    std::string name;
};

struct SubscribePoolChangesInput {
    std::string name;
    // Name and optional context id are also the heading of events::DbPoolChangesSet, so a set that
    // arrives later can be matched to what was subscribed.
    std::optional<std::string> context_id;
};

// Absent filters do not narrow the search; absent include_archived leaves archived items out.
struct DbSearchFilters {
    // An absent list and a present list without ids are different states of this member; the rule
    // above speaks only of the absent one. The same holds for kinds.
    std::optional<std::vector<std::string>> context_ids;
    std::optional<std::vector<DbSearchKind>> kinds;
    std::optional<bool> include_archived;
};

// Every field but the query may be left out.
struct DbGlobalSearchInput {
    std::string query;
    std::optional<DbSearchFilters> filters;
    // Optional at two levels: no limits record at all, or a record whose counts are both absent.
    // Both mean no limit, so a reader has to test the record before its counts.
    std::optional<DbSearchLimits> limits;
    std::optional<std::uint32_t> max_text_length;
};

} // namespace merivane::types::args

namespace merivane::types {

// The sync part is not optional, so a status that reports a startup_error still carries a full
// sync record, with false flags and zero counts unless something filled it.
struct DbEmbeddedStatus {
    std::optional<std::string> storage_path;
    bool worker_running = false;
    std::optional<std::string> startup_error;
    DbEmbeddedSyncStatus sync;
};

// The current rows of a pool, as the live events carry them later.
struct SubscribePoolChangesOutput {
    // Plain rows and not events::DbLiveChange, although the name speaks of changes: the first
    // answer has no form held as ready text, which a change in an event may have.
    std::vector<events::DbLiveRow> initial_changes;
};
struct SubscribePoolSnapshotOutput {
    std::vector<events::DbLiveRow> initial_rows;
};

struct CanvasAppPreviewsByContextOutput {
    std::vector<CanvasAppPreview> preview_apps;
};

// A context that matched by itself is in contexts with its match details; a context whose entities
// matched heads a group as a summary. The lists are separate, so either may be empty while the
// other is not.
struct DbGlobalSearchOutput {
    std::vector<DbSearchContextHit> contexts;
    std::vector<DbSearchEntityGroup> entity_groups;
    std::vector<std::string> search_history;
};

struct CanvasAppUsageStats {
    std::string app_id;
    std::int64_t call_count = 0;
    std::optional<std::string> last_called_at;
    // Empty means that no figure is given, which a plain 0.0 could not express. The average in
    // CanvasAppUsageStatsResult follows the same rule.
    std::optional<double> relative_usage;
    bool is_stale = false;
};
struct CanvasAppUsageStatsResult {
    std::string context_id;
    std::optional<double> average_call_count;
    std::vector<CanvasAppUsageStats> apps;
};

// The result set of one read-only statement, handed on as a JSON value (keys in byte order).
struct DbQueryReadonlyColumn {
    std::string name;
    std::optional<std::string> type_name;
};
struct DbQueryReadonlyResult {
    std::vector<DbQueryReadonlyColumn> columns;
    std::vector<wire::JsonValue> rows;
    // A member of its own that does not follow the size of rows, so code that fills rows must set
    // it as well or the answer reports 0.
    std::uint64_t row_count = 0;
};
// Columns are the distinct keys of the object rows, in order of first occurrence; types unknown.
DbQueryReadonlyResult readonly_result_from_rows(std::vector<wire::JsonValue> rows);

} // namespace merivane::types

namespace merivane::wire {
// Sets the module and the key style for descriptors that name none; one that declares its own
// module or rename replaces the default for itself. Keys below are written in snake case and
// turned into camel case, so "context_id" is "contextId" on the wire.
MERIVANE_DESCRIBE_DEFAULTS("plugins::db::types::search", Rename::CamelCase);
MERIVANE_DESCRIBE(types::DbSyncTickStatus) {
    static constexpr int line = 136;
    static constexpr std::string_view module = "plugins::db::types";
    // Replaces the camel case default: RetryableFailure is "retryable_failure" on the wire, where
    // the default would give "retryableFailure".
    static constexpr auto rename = Rename::SnakeCase;
    static constexpr auto variants = wire::variants(
        unit("Idle", E::Idle),
        unit("Applied", E::Applied),
        unit("Sent", E::Sent),
        unit("Aborted", E::Aborted),
        unit("RetryableFailure", E::RetryableFailure),
        unit("TerminalFailure", E::TerminalFailure));
};
MERIVANE_DESCRIBE(types::DbEmbeddedProbe) {
    static constexpr int line = 147;
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto fields = wire::fields(required("version", &T::version), required("table_count", &T::table_count),
                                                required("opened_in_ms", &T::opened_in_ms));
};
MERIVANE_DESCRIBE(types::DbSyncBlockedMutationsStatus) {
    static constexpr int line = 153;
    static constexpr std::string_view module = "plugins::db::types";
    // The order of the list matters as well as the names, because a record can also be read from
    // an array of its fields in this order. With [2, 1], rejected is 2 and failed_terminal is 1;
    // both have the same type, so a swap here would not fail.
    static constexpr auto fields = wire::fields(
        required("rejected", &T::rejected),
        required("failed_terminal", &T::failed_terminal));
};
MERIVANE_DESCRIBE(types::DbSchedulerTickStatus) {
    static constexpr int line = 160;
    static constexpr std::string_view module = "plugins::db::types";
    // A key listed as optional may be missing and leaves its member empty, while a missing
    // required key fails the read. Only running must be present.
    static constexpr auto fields = wire::fields(
        required("running", &T::running),
        optional("next_run_at", &T::next_run_at),
        optional("last_run_at", &T::last_run_at),
        optional("last_status", &T::last_status),
        optional("last_message", &T::last_message));
};
MERIVANE_DESCRIBE(types::DbEmbeddedSyncStatus) {
    static constexpr int line = 170;
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto fields = wire::fields(
        required("auth_configured", &T::auth_configured),
        required("scheduler_running", &T::scheduler_running),
        required("blocked_mutations", &T::blocked_mutations),
        required("read", &T::read),
        required("write", &T::write));
};
MERIVANE_DESCRIBE(types::CanvasAppPreview) {
    static constexpr int line = 180;
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto fields = wire::fields(
        required("context_id", &T::context_id),
        required("app_id", &T::app_id),
        required("icon", &T::icon));
};
MERIVANE_DESCRIBE(types::DbSearchKind) {
    static constexpr int line = 188;
    // These become "context", "canvasApp" and so on. Apart from "context" they are spelled like
    // the tags of DbSearchEntityHit, so a filter kind can be compared with a hit's kind; rename
    // both together.
    static constexpr auto variants = wire::variants(
        unit("Context", E::Context),
        unit("CanvasApp", E::CanvasApp),
        unit("CanvasSplit", E::CanvasSplit),
        unit("CanvasNote", E::CanvasNote),
        unit("MessengerChat", E::MessengerChat));
};
MERIVANE_DESCRIBE(types::DbSearchMatchedField) {
    static constexpr int line = 198;
    static constexpr auto variants = wire::variants(
        unit("Title", E::Title),
        unit("Name", E::Name),
        unit("Url", E::Url),
        unit("Content", E::Content),
        unit("LeftName", E::LeftName),
        unit("LeftUrl", E::LeftUrl),
        unit("RightName", E::RightName),
        unit("RightUrl", E::RightUrl));
};
MERIVANE_DESCRIBE(types::DbSearchMessenger) {
    // Keeps the capital letters: the values are "External" and "Telegram". Without this line the
    // camel case default would apply and change them to "external" and "telegram".
    static constexpr auto rename = Rename::None;
    static constexpr int line = 211;
    static constexpr auto variants = wire::variants(unit("External", E::External), unit("Telegram", E::Telegram));
};
MERIVANE_DESCRIBE(types::DbSearchRange) {
    static constexpr int line = 215;
    static constexpr auto fields = wire::fields(required("start", &T::start), required("end", &T::end));
};
MERIVANE_DESCRIBE(types::DbSearchContextHit) {
    static constexpr int line = 220;
    static constexpr auto fields = wire::fields(
        required("kind", &T::kind),
        required("id", &T::id),
        required("title", &T::title),
        required("color", &T::color),
        required("search_text", &T::search_text),
        required("matched_fields", &T::matched_fields),
        required("ranges", &T::ranges),
        required("truncated_start", &T::truncated_start),
        required("truncated_end", &T::truncated_end));
};
MERIVANE_DESCRIBE(types::DbSearchContextSummary) {
    static constexpr int line = 234;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("title", &T::title),
        required("color", &T::color));
};
// Catalogued under the name of a variant, since on the wire this record appears as one alternative
// of DbSearchEntityHit and its fields share an object with the tag.
MERIVANE_DESCRIBE_AS(types::DbSearchAppHit, "DbSearchEntityHit::CanvasApp") {
    static constexpr int line = 242;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        optional("icon", &T::icon),
        required("search_text", &T::search_text),
        required("matched_fields", &T::matched_fields),
        required("ranges", &T::ranges),
        required("truncated_start", &T::truncated_start),
        required("truncated_end", &T::truncated_end));
};
// One C++ type has one descriptor, so the name of the split stands for the note hit as well. The
// tag of a note comes from the variant list of DbSearchEntityHit and not from this name.
MERIVANE_DESCRIBE_AS(types::DbSearchTextHit, "DbSearchEntityHit::CanvasSplit") {
    static constexpr int line = 254;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("search_text", &T::search_text),
        required("matched_fields", &T::matched_fields),
        required("ranges", &T::ranges),
        required("truncated_start", &T::truncated_start),
        required("truncated_end", &T::truncated_end));
};
MERIVANE_DESCRIBE_AS(types::DbSearchChatHit, "DbSearchEntityHit::MessengerChat") {
    static constexpr int line = 265;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("added_chat_id", &T::added_chat_id),
        required("messenger", &T::messenger),
        optional("avatar_url", &T::avatar_url),
        required("search_text", &T::search_text),
        required("matched_fields", &T::matched_fields),
        required("ranges", &T::ranges),
        required("truncated_start", &T::truncated_start),
        required("truncated_end", &T::truncated_end));
};
MERIVANE_DESCRIBE(types::DbSearchEntityHit) {
    static constexpr int line = 279;
    static constexpr auto rename_fields = Rename::CamelCase;
    // The tag sits beside the hit's own fields, as in {"kind":"canvasNote","id":"n1",...}. Splits
    // and notes have identical fields, so on reading only this key can tell them apart.
    static constexpr auto encoding = internally_tagged("kind");
    // Each number is the index of an alternative in the variant and must agree with
    // DbSearchEntityHit::Index. A value holding index 2 is written as "canvasNote".
    static constexpr auto variants = wire::variants(
        record_variant<0>("CanvasApp"),
        record_variant<1>("CanvasSplit"),
        record_variant<2>("CanvasNote"),
        record_variant<3>("MessengerChat"));
};
MERIVANE_DESCRIBE(types::DbSearchEntityGroup) {
    static constexpr int line = 290;
    static constexpr auto fields = wire::fields(required("context", &T::context), required("entities", &T::entities));
};
MERIVANE_DESCRIBE(types::DbSearchLimits) {
    static constexpr int line = 295;
    // An empty count is left out of the object: contexts = 5 alone is written as {"contexts":5},
    // and reading that leaves entities empty again.
    static constexpr auto fields = wire::fields(
        defaulted("contexts", &T::contexts).omitted_when_empty(),
        defaulted("entities", &T::entities).omitted_when_empty());
};
MERIVANE_DESCRIBE(types::args::CanvasAppPreviewsByContextInput) {
    static constexpr int line = 176;
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto fields = wire::fields(required("context_id", &T::context_id), optional("limit", &T::limit));
};
MERIVANE_DESCRIBE(types::args::SubscribePoolSnapshotInput) {
    static constexpr int line = 181;
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto fields = wire::fields(required("name", &T::name));
};
MERIVANE_DESCRIBE(types::args::SubscribePoolChangesInput) {
    static constexpr int line = 186;
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto fields = wire::fields(required("name", &T::name), optional("context_id", &T::context_id));
};
MERIVANE_DESCRIBE(types::args::DbSearchFilters) {
    static constexpr int line = 262;
    static constexpr auto fields = wire::fields(
        defaulted("context_ids", &T::context_ids).omitted_when_empty(),
        defaulted("kinds", &T::kinds).omitted_when_empty(),
        defaulted("include_archived", &T::include_archived).omitted_when_empty());
};
MERIVANE_DESCRIBE(types::args::DbGlobalSearchInput) {
    static constexpr int line = 270;
    // Only the query must be present, so {"query":"abc"} is a complete input. The other three fall
    // back to empty when missing and are left out again when written.
    static constexpr auto fields = wire::fields(
        required("query", &T::query),
        defaulted("filters", &T::filters).omitted_when_empty(),
        defaulted("limits", &T::limits).omitted_when_empty(),
        defaulted("max_text_length", &T::max_text_length).omitted_when_empty());
};
MERIVANE_DESCRIBE(types::DbEmbeddedStatus) {
    static constexpr int line = 248;
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto fields = wire::fields(
        optional("storage_path", &T::storage_path),
        required("worker_running", &T::worker_running),
        optional("startup_error", &T::startup_error),
        required("sync", &T::sync));
};
MERIVANE_DESCRIBE(types::SubscribePoolChangesOutput) {
    static constexpr int line = 257;
    static constexpr std::string_view module = "plugins::db::types";
    // The key differs from the snapshot answer's "initialRows" although both lists hold the same
    // row type, so the two answers cannot be read as each other.
    static constexpr auto fields = wire::fields(required("initial_changes", &T::initial_changes));
};
MERIVANE_DESCRIBE(types::SubscribePoolSnapshotOutput) {
    static constexpr int line = 262;
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto fields = wire::fields(required("initial_rows", &T::initial_rows));
};
MERIVANE_DESCRIBE(types::CanvasAppPreviewsByContextOutput) {
    static constexpr int line = 267;
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto fields = wire::fields(required("preview_apps", &T::preview_apps));
};
MERIVANE_DESCRIBE(types::DbGlobalSearchOutput) {
    static constexpr int line = 292;
    static constexpr auto fields = wire::fields(
        required("contexts", &T::contexts),
        required("entity_groups", &T::entity_groups),
        required("search_history", &T::search_history));
};
MERIVANE_DESCRIBE(types::CanvasAppUsageStats) {
    static constexpr int line = 337;
    static constexpr std::string_view module = "plugins::db::types::canvas_usage";
    // Both optional members may be empty; for relative_usage the shown type is therefore given as
    // a number or null.
    static constexpr auto fields = wire::fields(
        required("app_id", &T::app_id),
        required("call_count", &T::call_count),
        optional("last_called_at", &T::last_called_at),
        optional("relative_usage", &T::relative_usage).shown_as(page_number.or_null()),
        required("is_stale", &T::is_stale));
};
MERIVANE_DESCRIBE(types::CanvasAppUsageStatsResult) {
    static constexpr int line = 347;
    static constexpr std::string_view module = "plugins::db::types::canvas_usage";
    static constexpr auto fields = wire::fields(
        required("context_id", &T::context_id),
        optional("average_call_count", &T::average_call_count).shown_as(page_number.or_null()),
        required("apps", &T::apps));
};
MERIVANE_DESCRIBE(types::DbQueryReadonlyColumn) {
    static constexpr int line = 364;
    static constexpr std::string_view module = "types::command_results";
    static constexpr auto fields = wire::fields(required("name", &T::name), optional("type_name", &T::type_name));
};
MERIVANE_DESCRIBE(types::DbQueryReadonlyResult) {
    static constexpr int line = 369;
    static constexpr std::string_view module = "types::command_results";
    // Renaming reaches only the keys listed here, so row_count becomes "rowCount". The rows are
    // free JSON values with no descriptor, and a database column named created_at keeps that name.
    static constexpr auto fields = wire::fields(
        required("columns", &T::columns),
        required("rows", &T::rows),
        required("row_count", &T::row_count));
};

} // namespace merivane::wire
