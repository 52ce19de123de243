#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/json/wire.hpp"
#include "types/agent_records.hpp"
#include "types/auth_records.hpp"
#include "types/browser_records.hpp"
#include "types/events/event.hpp"
#include "types/json_result.hpp"
#include "types/system_records.hpp"

// Event types whose payload records are in place. Each lists its name once.
namespace merivane::types::events {

#define MERIVANE_EVENT_NAMES(kebab, type)                        \
    static constexpr std::string_view event_name = kebab;        \
    static constexpr std::string_view type_name = type

struct AudioEvent {
    MERIVANE_EVENT_NAMES("audio-event", "AudioEvent");
    JsonResult<AudioState> payload;
};

struct SearchProgressEvent {
    MERIVANE_EVENT_NAMES("search-progress-event", "SearchProgressEvent");
    static constexpr std::string_view target = "files";
    SearchEventData payload;
};

struct ExternalProtocolEvent {
    MERIVANE_EVENT_NAMES("external-protocol-event", "ExternalProtocolEvent");
    std::string payload;
};

struct BrowserFileDialogData {
    std::string tab_id;
    bool open = false;
};
struct BrowserFileDialogEvent {
    MERIVANE_EVENT_NAMES("browser-file-dialog-event", "BrowserFileDialogEvent");
    BrowserFileDialogData payload;
};

struct FoldWindowEvent {
    MERIVANE_EVENT_NAMES("fold-window-event", "FoldWindowEvent");
    static constexpr bool empty_record = true;
};

struct UnfoldWindowEvent {
    MERIVANE_EVENT_NAMES("unfold-window-event", "UnfoldWindowEvent");
    static constexpr bool empty_record = true;
};

struct MainWindowFullscreenChangedData {
    bool fullscreen = false;
};
struct MainWindowFullscreenChangedEvent {
    MERIVANE_EVENT_NAMES("main-window-fullscreen-changed-event", "MainWindowFullscreenChangedEvent");
    MainWindowFullscreenChangedData payload;
};

struct AuthSessionChangedEvent {
    MERIVANE_EVENT_NAMES("auth-session-changed-event", "AuthSessionChangedEvent");
    AuthSession payload;
};

struct CanvasAppUsageStatsInvalidatedData {
    std::string context_id;
};
struct CanvasAppUsageStatsInvalidatedEvent {
    MERIVANE_EVENT_NAMES("canvas-app-usage-stats-invalidated-event", "CanvasAppUsageStatsInvalidatedEvent");
    static constexpr std::string_view target = "main";
    CanvasAppUsageStatsInvalidatedData payload;
};

struct NotificationsInvalidatedEvent {
    MERIVANE_EVENT_NAMES("notifications-invalidated-event", "NotificationsInvalidatedEvent");
    static constexpr bool no_value = true;
};

struct PasswordAddedEvent {
    MERIVANE_EVENT_NAMES("password-added-event", "PasswordAddedEvent");
    static constexpr std::string_view target = "passwords";
    PasswordEntryData payload;
};

struct PasswordChangedEvent {
    MERIVANE_EVENT_NAMES("password-changed-event", "PasswordChangedEvent");
    static constexpr std::string_view target = "passwords";
    PasswordEntryData payload;
};

struct PasswordRemovedEvent {
    MERIVANE_EVENT_NAMES("password-removed-event", "PasswordRemovedEvent");
    static constexpr std::string_view target = "passwords";
    PasswordEntryData payload;
};

struct PasswordImportConflictsEvent {
    MERIVANE_EVENT_NAMES("password-import-conflicts-event", "PasswordImportConflictsEvent");
    static constexpr std::string_view target = "passwords";
    std::vector<PasswordEntryData> payload;
};

struct PasswordImportCompleteEvent {
    MERIVANE_EVENT_NAMES("password-import-complete-event", "PasswordImportCompleteEvent");
    static constexpr std::string_view target = "passwords";
    EventPasswordImportComplete payload;
};

struct AppExitConfirmRequested {
    MERIVANE_EVENT_NAMES("app-exit-confirm-requested", "AppExitConfirmRequested");
    static constexpr bool no_value = true;
};

struct ExtensionLoadErrorEvent {
    MERIVANE_EVENT_NAMES("extension-load-error-event", "ExtensionLoadErrorEvent");
    JsonResult<ExtensionLoadFailure> payload;
};

struct AgentOperationRequestEvent {
    MERIVANE_EVENT_NAMES("agent-operation-request-event", "AgentOperationRequestEvent");
    AgentBridgeRequest payload;
};

struct AgentOperationTimeoutData {
    std::string request_id;
};
struct AgentOperationTimeoutEvent {
    MERIVANE_EVENT_NAMES("agent-operation-timeout-event", "AgentOperationTimeoutEvent");
    AgentOperationTimeoutData payload;
};

#undef MERIVANE_EVENT_NAMES

} // namespace merivane::types::events

namespace merivane::wire {

template <>
struct Describe<types::events::BrowserFileDialogData> {
    using T = types::events::BrowserFileDialogData;
    static constexpr std::string_view name = "BrowserFileDialogEvent";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{required("tab_id", &T::tab_id), required("open", &T::open)};
};

template <>
struct Describe<types::events::MainWindowFullscreenChangedData> {
    using T = types::events::MainWindowFullscreenChangedData;
    static constexpr std::string_view name = "MainWindowFullscreenChangedEvent";
    static constexpr auto fields = std::tuple{required("fullscreen", &T::fullscreen)};
};

template <>
struct Describe<types::events::CanvasAppUsageStatsInvalidatedData> {
    using T = types::events::CanvasAppUsageStatsInvalidatedData;
    static constexpr std::string_view name = "CanvasAppUsageStatsInvalidatedEvent";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{required("context_id", &T::context_id)};
};

template <>
struct Describe<types::events::AgentOperationTimeoutData> {
    using T = types::events::AgentOperationTimeoutData;
    static constexpr std::string_view name = "AgentOperationTimeoutEvent";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{required("request_id", &T::request_id)};
};

} // namespace merivane::wire
