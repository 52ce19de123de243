#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/json/wire.hpp"
#include "types/shared_enums.hpp"

// Records of the embedded database handed to the pages: server synchronisation state, app
// previews and global search results; and the limits of a global search. The status records are
// the replies of get_db_embedded_status and probe_db_embedded as written, key for key.
namespace merivane::types {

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

struct DbEmbeddedSyncStatus {
    bool auth_configured = false;
    bool scheduler_running = false;
    DbSyncBlockedMutationsStatus blocked_mutations;
    DbSchedulerTickStatus read;
    DbSchedulerTickStatus write;
};

struct CanvasAppPreview {
    std::string context_id;
    std::string app_id;
    std::string icon;
};

enum class DbSearchKind { Context, CanvasApp, CanvasSplit, CanvasNote, MessengerChat };
enum class DbSearchMatchedField { Title, Name, Url, Content, LeftName, LeftUrl, RightName, RightUrl };
enum class DbSearchMessenger { External, Telegram };

struct DbSearchRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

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

struct DbSearchContextSummary {
    std::string id;
    std::string title;
    std::string color;
};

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
    DbSearchMessenger messenger = DbSearchMessenger::Telegram;
    std::optional<std::string> avatar_url;
    std::string search_text;
    std::vector<DbSearchMatchedField> matched_fields;
    std::vector<DbSearchRange> ranges;
    bool truncated_start = false;
    bool truncated_end = false;
};

struct DbSearchEntityHit : std::variant<DbSearchAppHit, DbSearchTextHit, DbSearchTextHit, DbSearchChatHit> {
    using variant::variant;
    enum Index : std::size_t { CanvasApp, CanvasSplit, CanvasNote, MessengerChat };
};

struct DbSearchEntityGroup {
    DbSearchContextSummary context;
    std::vector<DbSearchEntityHit> entities;
};

// The optional "limits" of a global search; absent counts mean no limit.
struct DbSearchLimits {
    std::optional<std::uint32_t> contexts;
    std::optional<std::uint32_t> entities;
};

} // namespace merivane::types

namespace merivane::wire {

MERIVANE_DESCRIBE(types::DbSyncTickStatus) {
    static constexpr std::string_view module = "plugins::db::types";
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
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("version", &T::version), required("table_count", &T::table_count),
                                                required("opened_in_ms", &T::opened_in_ms));
};
MERIVANE_DESCRIBE(types::DbSyncBlockedMutationsStatus) {
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("rejected", &T::rejected),
        required("failed_terminal", &T::failed_terminal));
};
MERIVANE_DESCRIBE(types::DbSchedulerTickStatus) {
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("running", &T::running),
        optional("next_run_at", &T::next_run_at),
        optional("last_run_at", &T::last_run_at),
        optional("last_status", &T::last_status),
        optional("last_message", &T::last_message));
};
MERIVANE_DESCRIBE(types::DbEmbeddedSyncStatus) {
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("auth_configured", &T::auth_configured),
        required("scheduler_running", &T::scheduler_running),
        required("blocked_mutations", &T::blocked_mutations),
        required("read", &T::read),
        required("write", &T::write));
};
MERIVANE_DESCRIBE(types::CanvasAppPreview) {
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("context_id", &T::context_id),
        required("app_id", &T::app_id),
        required("icon", &T::icon));
};
MERIVANE_DESCRIBE(types::DbSearchKind) {
    static constexpr std::string_view module = "plugins::db::types::search";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("Context", E::Context),
        unit("CanvasApp", E::CanvasApp),
        unit("CanvasSplit", E::CanvasSplit),
        unit("CanvasNote", E::CanvasNote),
        unit("MessengerChat", E::MessengerChat));
};
MERIVANE_DESCRIBE(types::DbSearchMatchedField) {
    static constexpr std::string_view module = "plugins::db::types::search";
    static constexpr auto rename = Rename::CamelCase;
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
    static constexpr std::string_view module = "plugins::db::types::search";
    static constexpr auto variants = wire::variants(unit("External", E::External), unit("Telegram", E::Telegram));
};
MERIVANE_DESCRIBE(types::DbSearchRange) {
    static constexpr std::string_view module = "plugins::db::types::search";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("start", &T::start), required("end", &T::end));
};
MERIVANE_DESCRIBE(types::DbSearchContextHit) {
    static constexpr std::string_view module = "plugins::db::types::search";
    static constexpr auto rename = Rename::CamelCase;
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
    static constexpr std::string_view module = "plugins::db::types::search";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("title", &T::title),
        required("color", &T::color));
};
MERIVANE_DESCRIBE_AS(types::DbSearchAppHit, "DbSearchEntityHit::CanvasApp") {
    static constexpr std::string_view module = "plugins::db::types::search";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        optional("icon", &T::icon),
        required("search_text", &T::search_text),
        required("matched_fields", &T::matched_fields),
        required("ranges", &T::ranges),
        required("truncated_start", &T::truncated_start),
        required("truncated_end", &T::truncated_end));
};
MERIVANE_DESCRIBE_AS(types::DbSearchTextHit, "DbSearchEntityHit::CanvasSplit") {
    static constexpr std::string_view module = "plugins::db::types::search";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("search_text", &T::search_text),
        required("matched_fields", &T::matched_fields),
        required("ranges", &T::ranges),
        required("truncated_start", &T::truncated_start),
        required("truncated_end", &T::truncated_end));
};
MERIVANE_DESCRIBE_AS(types::DbSearchChatHit, "DbSearchEntityHit::MessengerChat") {
    static constexpr std::string_view module = "plugins::db::types::search";
    static constexpr auto rename = Rename::CamelCase;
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
    static constexpr std::string_view module = "plugins::db::types::search";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto rename_fields = Rename::CamelCase;
    static constexpr auto encoding = internally_tagged("kind");
    static constexpr auto variants = wire::variants(
        record_variant<0>("CanvasApp"),
        record_variant<1>("CanvasSplit"),
        record_variant<2>("CanvasNote"),
        record_variant<3>("MessengerChat"));
};
MERIVANE_DESCRIBE(types::DbSearchEntityGroup) {
    static constexpr std::string_view module = "plugins::db::types::search";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("context", &T::context), required("entities", &T::entities));
};
MERIVANE_DESCRIBE(types::DbSearchLimits) {
    static constexpr std::string_view module = "plugins::db::types::search";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        defaulted("contexts", &T::contexts).omitted_when_empty(),
        defaulted("entities", &T::entities).omitted_when_empty());
};

} // namespace merivane::wire
