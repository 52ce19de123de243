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
// previews and global search results; and the limits of a global search.
namespace merivane::types {

enum class DbSyncTickStatus { Idle, Applied, Sent, Aborted, RetryableFailure, TerminalFailure };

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

template <>
struct Describe<types::DbSyncTickStatus> {
    using E = types::DbSyncTickStatus;
    static constexpr std::string_view name = "DbSyncTickStatus";
    static constexpr auto rename = Rename::SnakeCase;
    static constexpr auto variants = std::array{
        unit("Idle", E::Idle), unit("Applied", E::Applied), unit("Sent", E::Sent), unit("Aborted", E::Aborted),
        unit("RetryableFailure", E::RetryableFailure), unit("TerminalFailure", E::TerminalFailure),
    };
};
template <>
struct Describe<types::DbSyncBlockedMutationsStatus> {
    static constexpr std::string_view name = "DbSyncBlockedMutationsStatus";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("rejected", &types::DbSyncBlockedMutationsStatus::rejected),
        required("failed_terminal", &types::DbSyncBlockedMutationsStatus::failed_terminal),
    };
};
template <>
struct Describe<types::DbSchedulerTickStatus> {
    static constexpr std::string_view name = "DbSchedulerTickStatus";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("running", &types::DbSchedulerTickStatus::running),
        optional("next_run_at", &types::DbSchedulerTickStatus::next_run_at),
        optional("last_run_at", &types::DbSchedulerTickStatus::last_run_at),
        optional("last_status", &types::DbSchedulerTickStatus::last_status),
        optional("last_message", &types::DbSchedulerTickStatus::last_message),
    };
};
template <>
struct Describe<types::DbEmbeddedSyncStatus> {
    static constexpr std::string_view name = "DbEmbeddedSyncStatus";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("auth_configured", &types::DbEmbeddedSyncStatus::auth_configured),
        required("scheduler_running", &types::DbEmbeddedSyncStatus::scheduler_running),
        required("blocked_mutations", &types::DbEmbeddedSyncStatus::blocked_mutations),
        required("read", &types::DbEmbeddedSyncStatus::read),
        required("write", &types::DbEmbeddedSyncStatus::write),
    };
};
template <>
struct Describe<types::CanvasAppPreview> {
    static constexpr std::string_view name = "CanvasAppPreview";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("context_id", &types::CanvasAppPreview::context_id),
        required("app_id", &types::CanvasAppPreview::app_id),
        required("icon", &types::CanvasAppPreview::icon),
    };
};
template <>
struct Describe<types::DbSearchKind> {
    using E = types::DbSearchKind;
    static constexpr std::string_view name = "DbSearchKind";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{
        unit("Context", E::Context), unit("CanvasApp", E::CanvasApp), unit("CanvasSplit", E::CanvasSplit),
        unit("CanvasNote", E::CanvasNote), unit("MessengerChat", E::MessengerChat),
    };
};
template <>
struct Describe<types::DbSearchMatchedField> {
    using E = types::DbSearchMatchedField;
    static constexpr std::string_view name = "DbSearchMatchedField";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{
        unit("Title", E::Title),       unit("Name", E::Name),         unit("Url", E::Url),
        unit("Content", E::Content),   unit("LeftName", E::LeftName), unit("LeftUrl", E::LeftUrl),
        unit("RightName", E::RightName), unit("RightUrl", E::RightUrl),
    };
};
template <>
struct Describe<types::DbSearchMessenger> {
    using E = types::DbSearchMessenger;
    static constexpr std::string_view name = "DbSearchMessenger";
    static constexpr auto variants = std::array{unit("External", E::External), unit("Telegram", E::Telegram)};
};
template <>
struct Describe<types::DbSearchRange> {
    static constexpr std::string_view name = "DbSearchRange";
    static constexpr auto fields = std::tuple{
        required("start", &types::DbSearchRange::start),
        required("end", &types::DbSearchRange::end),
    };
};
template <>
struct Describe<types::DbSearchContextHit> {
    using R = types::DbSearchContextHit;
    static constexpr std::string_view name = "DbSearchContextHit";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("kind", &R::kind),
        required("id", &R::id),
        required("title", &R::title),
        required("color", &R::color),
        required("search_text", &R::search_text),
        required("matched_fields", &R::matched_fields),
        required("ranges", &R::ranges),
        required("truncated_start", &R::truncated_start),
        required("truncated_end", &R::truncated_end),
    };
};
template <>
struct Describe<types::DbSearchContextSummary> {
    static constexpr std::string_view name = "DbSearchContextSummary";
    static constexpr auto fields = std::tuple{
        required("id", &types::DbSearchContextSummary::id),
        required("title", &types::DbSearchContextSummary::title),
        required("color", &types::DbSearchContextSummary::color),
    };
};
template <>
struct Describe<types::DbSearchAppHit> {
    using R = types::DbSearchAppHit;
    static constexpr std::string_view name = "DbSearchAppHit";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("id", &R::id),
        optional("icon", &R::icon),
        required("search_text", &R::search_text),
        required("matched_fields", &R::matched_fields),
        required("ranges", &R::ranges),
        required("truncated_start", &R::truncated_start),
        required("truncated_end", &R::truncated_end),
    };
};
template <>
struct Describe<types::DbSearchTextHit> {
    using R = types::DbSearchTextHit;
    static constexpr std::string_view name = "DbSearchTextHit";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("id", &R::id),
        required("search_text", &R::search_text),
        required("matched_fields", &R::matched_fields),
        required("ranges", &R::ranges),
        required("truncated_start", &R::truncated_start),
        required("truncated_end", &R::truncated_end),
    };
};
template <>
struct Describe<types::DbSearchChatHit> {
    using R = types::DbSearchChatHit;
    static constexpr std::string_view name = "DbSearchChatHit";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("id", &R::id),
        required("added_chat_id", &R::added_chat_id),
        required("messenger", &R::messenger),
        optional("avatar_url", &R::avatar_url),
        required("search_text", &R::search_text),
        required("matched_fields", &R::matched_fields),
        required("ranges", &R::ranges),
        required("truncated_start", &R::truncated_start),
        required("truncated_end", &R::truncated_end),
    };
};
template <>
struct Describe<types::DbSearchEntityHit> {
    static constexpr std::string_view name = "DbSearchEntityHit";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto encoding = internally_tagged("kind");
    static constexpr auto variants = std::tuple{
        newtype_variant<0>("CanvasApp"),
        newtype_variant<1>("CanvasSplit"),
        newtype_variant<2>("CanvasNote"),
        newtype_variant<3>("MessengerChat"),
    };
};
template <>
struct Describe<types::DbSearchEntityGroup> {
    static constexpr std::string_view name = "DbSearchEntityGroup";
    static constexpr auto fields = std::tuple{
        required("context", &types::DbSearchEntityGroup::context),
        required("entities", &types::DbSearchEntityGroup::entities),
    };
};
template <>
struct Describe<types::DbSearchLimits> {
    static constexpr std::string_view name = "DbSearchLimits";
    static constexpr auto fields = std::tuple{
        defaulted("contexts", &types::DbSearchLimits::contexts),
        defaulted("entities", &types::DbSearchLimits::entities),
    };
};

} // namespace merivane::wire
