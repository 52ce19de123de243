#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json/wire.hpp"
#include "types/args/command_records.hpp"
#include "types/args/input_records.hpp"
#include "types/auth_records.hpp"
#include "types/browser_records.hpp"
#include "types/db_records.hpp"
#include "types/events/event_payloads.hpp"
#include "types/files_records.hpp"
#include "types/locale.hpp"

// Records and enums that commands return whole as their reply. Written only.
namespace merivane::types {

// One icon image: the image file and its pixel size.
struct Icon {
    std::string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct TreeFolderMetadata {
    std::string name;
};

struct ScannedWifiNetwork {
    std::string name;
    bool password = false;
    std::int32_t signal = 0;
};

struct AgentAttachmentPick {
    std::string id;
    std::string name;
};

struct FileMetadata {
    std::string name;
    std::optional<std::string> system_type;
    bool is_file = false;
    bool is_directory = false;
    bool is_symlink = false;
    bool is_hidden = false;
    std::optional<std::uint64_t> birthtime;
    std::optional<std::uint64_t> modified_time;
    std::optional<std::uint64_t> size;
};
struct FilesMetadata {
    std::vector<FileMetadata> files;
};

struct DbEmbeddedStatus {
    std::optional<std::string> storage_path;
    bool worker_running = false;
    std::optional<std::string> startup_error;
    DbEmbeddedSyncStatus sync;
};

// The current rows of a pool, as the live events carry them later.
struct SubscribePoolChangesOutput {
    std::vector<events::DbLiveRow> initial_changes;
};
struct SubscribePoolSnapshotOutput {
    std::vector<events::DbLiveRow> initial_rows;
};

struct CanvasAppPreviewsByContextOutput {
    std::vector<CanvasAppPreview> preview_apps;
};

struct AuthCommandOutput {
    AuthSession session;
};
struct AuthStartLoginOutput {
    std::string authorize_url;
    std::string login_id;
};

struct PasswordOperationResult {
    PasswordOperationStatus status = PasswordOperationStatus::Unknown;
    std::uint32_t raw_status = 0;
    bool accepted = false;
};

struct DbGlobalSearchOutput {
    std::vector<DbSearchContextHit> contexts;
    std::vector<DbSearchEntityGroup> entity_groups;
    std::vector<std::string> search_history;
};

struct CopyJobUpdate {
    std::string job_id;
    CopyJobStatus status = CopyJobStatus::Queued;
    std::uint64_t copied_bytes = 0;
    std::optional<std::string> error;
    std::vector<std::string> cleanup_required_paths;
};

enum class ReplaceMovePathStatus { Completed, Failed };
struct ReplaceMovePathResult {
    ReplaceMovePathStatus status = ReplaceMovePathStatus::Completed;
    std::optional<std::string> error;
    std::vector<std::string> cleanup_required_paths;
    std::vector<std::string> recovery_required_paths;
};

enum class ExtensionOpStatus { Success, UnknownId, BlockedByPolicy, NoRegistry, InternalError };
enum class ExtensionActionResult { None, Popup, Clicked };

struct WifiStatusResult {
    bool enabled = false;
};
struct WifiConnectionResult {
    std::string ssid;
};

enum class TargetType { File, Directory };
struct LinkTargetResult {
    bool alias = false;
    std::optional<std::string> target_path;
    std::optional<TargetType> target_type;
};

struct CanvasAppUsageStats {
    std::string app_id;
    std::int64_t call_count = 0;
    std::optional<std::string> last_called_at;
    std::optional<double> relative_usage;
    bool is_stale = false;
};
struct CanvasAppUsageStatsResult {
    std::string context_id;
    std::optional<double> average_call_count;
    std::vector<CanvasAppUsageStats> apps;
};

struct CanvasClipboardRead {
    args::ClipboardPayload payload;
    std::optional<args::CanvasClipboardContent> content;
    events::CanvasPendingCutChangedData pending;
    args::CanvasClipboardScope scope;
};
enum class CanvasClipboardApplyOutcome { Applied, NeedsCopyPlan, Stale };

// The result set of one read-only statement, handed on as a JSON value (keys in byte order).
struct DbQueryReadonlyColumn {
    std::string name;
    std::optional<std::string> type_name;
};
struct DbQueryReadonlyResult {
    std::vector<DbQueryReadonlyColumn> columns;
    std::vector<wire::JsonValue> rows;
    std::uint64_t row_count = 0;
};
// Columns are the distinct keys of the object rows, in order of first occurrence; types unknown.
DbQueryReadonlyResult readonly_result_from_rows(std::vector<wire::JsonValue> rows);

} // namespace merivane::types

namespace merivane::wire {

MERIVANE_DESCRIBE(types::ReplaceMovePathStatus) {
    static constexpr std::string_view module = "plugins::files::copy_job::commands";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(unit("Completed", E::Completed), unit("Failed", E::Failed));
};
MERIVANE_DESCRIBE(types::ExtensionOpStatus) {
    static constexpr std::string_view module = "plugins::browser::extensions::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("Success", E::Success).doc(" Запрос успешно передан в реестр расширений."),
        unit("UnknownId", E::UnknownId).doc(" Расширение с указанным id не найдено."),
        unit("BlockedByPolicy", E::BlockedByPolicy).doc(" Операция запрещена корпоративной политикой."),
        unit("NoRegistry", E::NoRegistry).doc(" Реестр расширений ещё не привязан к профилю."),
        unit("InternalError", E::InternalError).doc(" Внутренняя ошибка."));
};
MERIVANE_DESCRIBE(types::ExtensionActionResult) {
    static constexpr std::string_view module = "plugins::browser::extensions::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("None", E::None),
        unit("Popup", E::Popup),
        unit("Clicked", E::Clicked));
};
MERIVANE_DESCRIBE(types::TargetType) {
    static constexpr std::string_view module = "plugins::files::link_processing::commands";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(unit("File", E::File), unit("Directory", E::Directory));
};
MERIVANE_DESCRIBE(types::CanvasClipboardApplyOutcome) {
    static constexpr std::string_view module = "plugins::db::types::clipboard";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("Applied", E::Applied),
        unit("NeedsCopyPlan", E::NeedsCopyPlan),
        unit("Stale", E::Stale));
};

MERIVANE_DESCRIBE(types::Icon) {
    static constexpr std::string_view module = "types::get_icon_and_app_from_file";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("path", &T::path),
        required("width", &T::width),
        required("height", &T::height));
};
MERIVANE_DESCRIBE(types::TreeFolderMetadata) {
    static constexpr std::string_view module = "types::file_metadata";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("name", &T::name));
};
MERIVANE_DESCRIBE(types::ScannedWifiNetwork) {
    static constexpr std::string_view module = "types::network";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("name", &T::name),
        required("password", &T::password),
        required("signal", &T::signal));
};
MERIVANE_DESCRIBE(types::AgentAttachmentPick) {
    static constexpr std::string_view module = "plugins::agent::attachments";
    static constexpr auto fields = wire::fields(required("id", &T::id), required("name", &T::name));
};
MERIVANE_DESCRIBE(types::FileMetadata) {
    static constexpr std::string_view module = "types::file_metadata";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("name", &T::name),
        optional("system_type", &T::system_type),
        required("is_file", &T::is_file),
        required("is_directory", &T::is_directory),
        required("is_symlink", &T::is_symlink),
        required("is_hidden", &T::is_hidden),
        optional("birthtime", &T::birthtime),
        optional("modified_time", &T::modified_time),
        optional("size", &T::size));
};
MERIVANE_DESCRIBE(types::FilesMetadata) {
    static constexpr std::string_view module = "types::file_metadata";
    static constexpr auto fields = wire::fields(required("files", &T::files));
};
MERIVANE_DESCRIBE(types::DbEmbeddedStatus) {
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        optional("storage_path", &T::storage_path),
        required("worker_running", &T::worker_running),
        optional("startup_error", &T::startup_error),
        required("sync", &T::sync));
};
MERIVANE_DESCRIBE(types::SubscribePoolChangesOutput) {
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("initial_changes", &T::initial_changes));
};
MERIVANE_DESCRIBE(types::SubscribePoolSnapshotOutput) {
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("initial_rows", &T::initial_rows));
};
MERIVANE_DESCRIBE(types::CanvasAppPreviewsByContextOutput) {
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("preview_apps", &T::preview_apps));
};
MERIVANE_DESCRIBE(types::AuthCommandOutput) {
    static constexpr std::string_view module = "plugins::auth::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("session", &T::session));
};
MERIVANE_DESCRIBE(types::AuthStartLoginOutput) {
    static constexpr std::string_view module = "plugins::auth::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("authorize_url", &T::authorize_url),
        required("login_id", &T::login_id));
};
MERIVANE_DESCRIBE(types::PasswordOperationResult) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("status", &T::status),
        required("raw_status", &T::raw_status),
        required("accepted", &T::accepted));
};
MERIVANE_DESCRIBE(types::DbGlobalSearchOutput) {
    static constexpr std::string_view module = "plugins::db::types::search";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("contexts", &T::contexts),
        required("entity_groups", &T::entity_groups),
        required("search_history", &T::search_history));
};
MERIVANE_DESCRIBE(types::CopyJobUpdate) {
    static constexpr std::string_view module = "plugins::files::copy_job::commands";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("job_id", &T::job_id),
        required("status", &T::status),
        required("copied_bytes", &T::copied_bytes),
        optional("error", &T::error),
        required("cleanup_required_paths", &T::cleanup_required_paths));
};
MERIVANE_DESCRIBE(types::ReplaceMovePathResult) {
    static constexpr std::string_view module = "plugins::files::copy_job::commands";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("status", &T::status),
        optional("error", &T::error),
        required("cleanup_required_paths", &T::cleanup_required_paths),
        required("recovery_required_paths", &T::recovery_required_paths));
};
MERIVANE_DESCRIBE(types::WifiStatusResult) {
    static constexpr std::string_view module = "types::network";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("enabled", &T::enabled));
};
MERIVANE_DESCRIBE(types::WifiConnectionResult) {
    static constexpr std::string_view module = "types::network";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("ssid", &T::ssid));
};
MERIVANE_DESCRIBE(types::LinkTargetResult) {
    static constexpr std::string_view module = "plugins::files::link_processing::commands";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("alias", &T::alias),
        optional("target_path", &T::target_path),
        optional("target_type", &T::target_type));
};
MERIVANE_DESCRIBE(types::CanvasAppUsageStats) {
    static constexpr std::string_view module = "plugins::db::types::canvas_usage";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("app_id", &T::app_id),
        required("call_count", &T::call_count),
        optional("last_called_at", &T::last_called_at),
        optional("relative_usage", &T::relative_usage).shown_as(page_number.or_null()),
        required("is_stale", &T::is_stale));
};
MERIVANE_DESCRIBE(types::CanvasAppUsageStatsResult) {
    static constexpr std::string_view module = "plugins::db::types::canvas_usage";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("context_id", &T::context_id),
        optional("average_call_count", &T::average_call_count).shown_as(page_number.or_null()),
        required("apps", &T::apps));
};
MERIVANE_DESCRIBE(types::CanvasClipboardRead) {
    static constexpr std::string_view module = "plugins::canvas_clipboard::command";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("payload", &T::payload),
        optional("content", &T::content),
        required("pending", &T::pending),
        required("scope", &T::scope));
};
MERIVANE_DESCRIBE(types::DbQueryReadonlyColumn) {
    static constexpr std::string_view module = "types::command_results";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("name", &T::name), optional("type_name", &T::type_name));
};
MERIVANE_DESCRIBE(types::DbQueryReadonlyResult) {
    static constexpr std::string_view module = "types::command_results";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("columns", &T::columns),
        required("rows", &T::rows),
        required("row_count", &T::row_count));
};

} // namespace merivane::wire
