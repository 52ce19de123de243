#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/json/wire.hpp"

// Records of the system features handed to the pages: privacy permissions, the output volume,
// file search progress, the installed applications, modifier keys, the crash-dump switch and the
// updater.
namespace merivane::types {

enum class PrivacyPermissionKind {
    Camera, Microphone, Location, Bluetooth, Photos, FilesAndFolders, LocalNetwork, MediaLibrary, FullDiskAccess
};
enum class PrivacyPermissionStatus { Authorized, Denied, Restricted, ServiceDisabled, Unknown };

struct PrivacyPermission {
    PrivacyPermissionKind kind = PrivacyPermissionKind::Camera;
    PrivacyPermissionStatus status = PrivacyPermissionStatus::Unknown;
};

struct AudioState {
    std::uint32_t volume_percent = 0;
    bool is_muted = false;
};

// Content of the "started", "finished" and "cancelled" search messages.
struct SearchScope {
    std::string root_path;
    std::string query;
};
// Content of the "filename" and "dirname" search messages.
struct SearchNameMatch {
    std::string path;
    std::optional<std::string> system_type;
    std::string root_path;
    std::string query;
};
struct SearchContentMatch {
    std::string path;
    std::optional<std::string> system_type;
    std::vector<std::string> snippets;
    std::string root_path;
    std::string query;
};
struct SearchFailure {
    std::string message;
    std::string root_path;
    std::string query;
};

// One progress message of a file search; alternatives in the order of the variants.
struct SearchEventData
    : std::variant<SearchScope, SearchNameMatch, SearchNameMatch, SearchContentMatch, SearchScope, SearchScope, SearchFailure> {
    using variant::variant;
    enum Index : std::size_t { Started, Filename, Dirname, Content, Finished, Cancelled, Failed };
};

struct OsApplicationInfo {
    std::string app_name;
    std::string exe_path;
    std::optional<std::string> icon_path;
};

// The state of a keyboard modifier as the pages read it.
enum class ModifierKeyState { Pressed, Released, Unknown };

// Why the crash-dump switch refused or failed; written as its snake_case name.
enum class CrashDumpsError { Forbidden, Busy, Unsupported, Failed };

// The updater's status and error kinds and the pages' view of the updater (the updater area
// re-exports them under its own namespace). The error's order is stored: the installation result
// file and the outcome use these names.
enum class UpdateStatus : std::uint8_t { Idle, Checking, Available, Downloading, Preparing, Ready, Installing };
enum class UpdateError : std::uint8_t {
    Unavailable,
    Forbidden,
    Busy,
    NotInstalled,
    Network,
    InvalidArtifact,
    Preparation,
    Shutdown,
    Installation,
    InstallationCancelled,
    InstallerBusy,
    InstallationBlocked,
    RebootRequired,
    RebootUnconfirmed,
};

// What `get_update_state` answers.
struct AppUpdateState {
    bool enabled = false;
    UpdateStatus status = UpdateStatus::Idle;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    std::optional<UpdateError> error;
    bool reboot_confirmation_required = false;
};

} // namespace merivane::types

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("types::system_records");
MERIVANE_DESCRIBE(types::ModifierKeyState) {
    static constexpr std::string_view module = "types::modifier_state";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants =
        wire::variants(unit("Pressed", E::Pressed), unit("Released", E::Released), unit("Unknown", E::Unknown));
};
MERIVANE_DESCRIBE(types::CrashDumpsError) {
    static constexpr std::string_view module = "plugins::crash_dumps::commands";
    static constexpr auto rename = Rename::SnakeCase;
    static constexpr auto variants = wire::variants(
        unit("Forbidden", E::Forbidden).doc(" Вызов не из главного webview: окно UAC может запросить только оно."),
        unit("Busy", E::Busy).doc(" Предыдущее переключение ещё ждёт ответа в окне UAC."),
        unit("Unsupported", E::Unsupported).doc(" LocalDumps — механизм Windows, на других платформах переключателя нет."),
        unit("Failed", E::Failed).doc(" `reg.exe` не запустился или после него ключ не в том состоянии."));
};
MERIVANE_DESCRIBE(types::UpdateStatus) {
    static constexpr std::string_view module = "updater::types";
    static constexpr auto rename = Rename::SnakeCase;
    static constexpr auto variants = wire::variants(
        unit("Idle", E::Idle), unit("Checking", E::Checking), unit("Available", E::Available),
        unit("Downloading", E::Downloading), unit("Preparing", E::Preparing), unit("Ready", E::Ready),
        unit("Installing", E::Installing));
};
MERIVANE_DESCRIBE(types::UpdateError) {
    static constexpr std::string_view module = "updater::types";
    static constexpr auto rename = Rename::SnakeCase;
    static constexpr auto variants = wire::variants(
        unit("Unavailable", E::Unavailable), unit("Forbidden", E::Forbidden), unit("Busy", E::Busy),
        unit("NotInstalled", E::NotInstalled), unit("Network", E::Network),
        unit("InvalidArtifact", E::InvalidArtifact), unit("Preparation", E::Preparation),
        unit("Shutdown", E::Shutdown), unit("Installation", E::Installation),
        unit("InstallationCancelled", E::InstallationCancelled), unit("InstallerBusy", E::InstallerBusy),
        unit("InstallationBlocked", E::InstallationBlocked), unit("RebootRequired", E::RebootRequired),
        unit("RebootUnconfirmed", E::RebootUnconfirmed));
};
MERIVANE_DESCRIBE(types::AppUpdateState) {
    static constexpr std::string_view module = "updater::types";
    static constexpr auto fields = wire::fields(
        required("enabled", &T::enabled), required("status", &T::status), optional("version", &T::version),
        optional("notes", &T::notes), required("downloaded", &T::downloaded), optional("total", &T::total),
        optional("error", &T::error), required("reboot_confirmation_required", &T::reboot_confirmation_required));
};

MERIVANE_DESCRIBE(types::PrivacyPermissionKind) {
    static constexpr std::string_view module = "types::privacy_permissions";
    static constexpr std::string_view doc =
        " Системное разрешение, которое пользователь выдаёт приложению в настройках ОС.\n"
        " Набор общий для всех платформ; какие виды реально есть на конкретной ОС,\n"
        " решает её реализация в `plugins::privacy_permissions`.";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("Camera", E::Camera),
        unit("Microphone", E::Microphone),
        unit("Location", E::Location),
        unit("Bluetooth", E::Bluetooth),
        unit("Photos", E::Photos),
        unit("FilesAndFolders", E::FilesAndFolders),
        unit("LocalNetwork", E::LocalNetwork),
        unit("MediaLibrary", E::MediaLibrary)
            .doc(" «Медиа и Apple Music»: статус узнать нельзя, пункт показывается всегда."),
        unit("FullDiskAccess", E::FullDiskAccess)
            .doc(" «Доступ ко всему диску»: в меню не показывается, только открывается."));
};
MERIVANE_DESCRIBE(types::PrivacyPermissionStatus) {
    static constexpr std::string_view module = "types::privacy_permissions";
    static constexpr std::string_view doc =
        " Статус разрешения. Разрешения, о которых пользователя ещё не спрашивали,\n"
        " в список не попадают.";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("Authorized", E::Authorized),
        unit("Denied", E::Denied),
        unit("Restricted", E::Restricted)
            .doc(" Запрещено политикой (MDM, родительский контроль), пользователь изменить не может."),
        unit("ServiceDisabled", E::ServiceDisabled)
            .doc(" Служба выключена в системе целиком (например, службы геолокации), поэтому\n"
                 " ответ приложению не важен."),
        unit("Unknown", E::Unknown).doc(" ОС не даёт узнать статус без системного запроса; пункт показывается всегда."));
};
MERIVANE_DESCRIBE(types::PrivacyPermission) {
    static constexpr std::string_view module = "types::privacy_permissions";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("kind", &T::kind), required("status", &T::status));
};
MERIVANE_DESCRIBE(types::AudioState) {
    static constexpr std::string_view module = "types::audio";
    static constexpr auto fields = wire::fields(
        required("volume_percent", &T::volume_percent),
        required("is_muted", &T::is_muted));
};
MERIVANE_DESCRIBE(types::SearchScope) {
    static constexpr auto fields = wire::fields(required("root_path", &T::root_path), required("query", &T::query));
};
MERIVANE_DESCRIBE(types::SearchNameMatch) {
    static constexpr int line = 207;
    static constexpr auto fields = wire::fields(
        required("path", &T::path),
        optional("system_type", &T::system_type),
        required("root_path", &T::root_path),
        required("query", &T::query));
};
MERIVANE_DESCRIBE(types::SearchContentMatch) {
    static constexpr int line = 215;
    static constexpr auto fields = wire::fields(
        required("path", &T::path),
        optional("system_type", &T::system_type),
        required("snippets", &T::snippets),
        required("root_path", &T::root_path),
        required("query", &T::query));
};
MERIVANE_DESCRIBE(types::SearchFailure) {
    static constexpr int line = 224;
    static constexpr auto fields = wire::fields(
        required("message", &T::message),
        required("root_path", &T::root_path),
        required("query", &T::query));
};
MERIVANE_DESCRIBE(types::SearchEventData) {
    static constexpr int line = 231;
    static constexpr std::string_view module = "types::search";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto encoding = adjacently_tagged("type", "data");
    // Fields keep their snake_case keys inside "data".
    static constexpr auto variants = wire::variants(
        record_variant<0>("Started"),
        record_variant<1>("Filename"),
        record_variant<2>("Dirname"),
        record_variant<3>("Content"),
        record_variant<4>("Finished"),
        record_variant<5>("Cancelled"),
        record_variant<6>("Error"));
};
MERIVANE_DESCRIBE(types::OsApplicationInfo) {
    static constexpr auto fields = wire::fields(
        required("app_name", &T::app_name),
        required("exe_path", &T::exe_path),
        optional("icon_path", &T::icon_path));
};

} // namespace merivane::wire
