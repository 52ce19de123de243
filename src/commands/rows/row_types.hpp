#pragma once

// The record and enum types that the command rows name, declared only, and the names that the
// typed bindings give the argument types among them (checked against their descriptors where the
// readers are instantiated).

#include "commands/command_row.hpp"

namespace merivane::types {
struct AgentAttachmentPick;
struct AgentProviderModel;
struct AppUpdateState;
struct AgentBridgeCommandResult;
enum class AppLocale;
struct AudioState;
struct AuthCommandOutput;
struct AuthStartLoginOutput;
struct CanvasAppPreviewsByContextOutput;
struct CanvasAppUsageStatsResult;
enum class CanvasClipboardApplyOutcome;
struct CanvasClipboardRead;
struct CopyJobUpdate;
enum class CrashDumpsError;
struct DbEmbeddedProbe;
struct DbEmbeddedStatus;
struct DbGlobalSearchOutput;
struct Error;
struct EventPasswordImportComplete;
struct ExtensionActionBadge;
enum class ExtensionActionResult;
struct ExtensionInfo;
struct ExtensionMenuItem;
enum class ExtensionOpStatus;
struct FilesMetadata;
struct Icon;
struct LinkTargetResult;
enum class ModifierKeyState;
struct PasswordEntryData;
struct PasswordOperationResult;
struct PrivacyPermission;
enum class PrivacyPermissionKind;
struct ReplaceMovePathResult;
struct ScannedWifiNetwork;
struct SearchHistoryEntry;
struct SearchEventData;
struct SitePermission;
enum class SitePermissionValue;
struct SubscribePoolChangesOutput;
struct SubscribePoolSnapshotOutput;
struct TreeFolderMetadata;
enum class UpdateError : std::uint8_t;
struct WifiConnectionResult;
struct WifiStatusResult;
}
namespace merivane::types::args {
struct ActiveContextTransition;
struct AgentChatHistoryMessage;
enum class AppDisplayMode;
struct AttachedWindowBounds;
struct AuthCancelLoginInput;
struct BrowserPositionAnchor;
struct CanvasAppPreviewsByContextInput;
struct CanvasClipboardPasteArgs;
struct CanvasClipboardWriteArgs;
struct ClipboardPayload;
struct CopyJobRequest;
struct DbGlobalSearchInput;
struct ExecuteMutationInput;
enum class ImportConflictAction;
enum class MessengerAuthStatus;
enum class ModifierKey;
struct NotificationTemplates;
struct Rect;
struct ReplaceMovePathRequest;
struct ScriptInputs;
struct ScrollPoint;
struct SubscribePoolChangesInput;
struct SubscribePoolSnapshotInput;
enum class TabScript;
struct Tooltip;
enum class TooltipPosition;
}
namespace merivane::types::events {
struct BrowserUrlPresentation;
struct CanvasPendingCutChangedEvent;
struct CloseBrowserTabResult;
struct DiskList;
struct EnergySource;
struct KeyboardLayout;
struct Network;
struct NotificationEnvelope;
struct NotificationRoute;
}

namespace merivane::analytics {
struct AnalyticsEvent;
}

namespace merivane::commands {

template <>
inline constexpr bool read_by_body_area<analytics::AnalyticsEvent> = true;
template <>
inline constexpr std::string_view type_name<analytics::AnalyticsEvent> = "AnalyticsEvent";

template <>
inline constexpr std::string_view type_name<types::args::ActiveContextTransition> = "ActiveContextTransition";
template <>
inline constexpr std::string_view type_name<types::AgentBridgeCommandResult> = "AgentBridgeCommandResult";
template <>
inline constexpr std::string_view type_name<types::args::AgentChatHistoryMessage> = "AgentChatHistoryMessage";
template <>
inline constexpr std::string_view type_name<types::args::AppDisplayMode> = "AppDisplayMode";
template <>
inline constexpr std::string_view type_name<types::args::AttachedWindowBounds> = "AttachedWindowBounds";
template <>
inline constexpr std::string_view type_name<types::args::AuthCancelLoginInput> = "AuthCancelLoginInput";
template <>
inline constexpr std::string_view type_name<types::args::BrowserPositionAnchor> = "BrowserPositionAnchor";
template <>
inline constexpr std::string_view type_name<types::args::CanvasAppPreviewsByContextInput> = "CanvasAppPreviewsByContextInput";
template <>
inline constexpr std::string_view type_name<types::args::CanvasClipboardPasteArgs> = "CanvasClipboardPasteArgs";
template <>
inline constexpr std::string_view type_name<types::args::CanvasClipboardWriteArgs> = "CanvasClipboardWriteArgs";
template <>
inline constexpr std::string_view type_name<types::args::ClipboardPayload> = "ClipboardPayload";
template <>
inline constexpr std::string_view type_name<types::args::CopyJobRequest> = "CopyJobRequest";
template <>
inline constexpr std::string_view type_name<types::args::DbGlobalSearchInput> = "DbGlobalSearchInput";
template <>
inline constexpr std::string_view type_name<types::args::ExecuteMutationInput> = "ExecuteMutationInput";
template <>
inline constexpr std::string_view type_name<types::args::ImportConflictAction> = "ImportConflictAction";
template <>
inline constexpr std::string_view type_name<types::args::MessengerAuthStatus> = "MessengerAuthStatus";
template <>
inline constexpr std::string_view type_name<types::args::ModifierKey> = "ModifierKey";
template <>
inline constexpr std::string_view type_name<types::args::NotificationTemplates> = "NotificationTemplates";
template <>
inline constexpr std::string_view type_name<types::PrivacyPermissionKind> = "PrivacyPermissionKind";
template <>
inline constexpr std::string_view type_name<types::args::Rect> = "Rect";
template <>
inline constexpr std::string_view type_name<types::args::ReplaceMovePathRequest> = "ReplaceMovePathRequest";
template <>
inline constexpr std::string_view type_name<types::args::ScriptInputs> = "ScriptInputs";
template <>
inline constexpr std::string_view type_name<types::args::ScrollPoint> = "ScrollPoint";
template <>
inline constexpr std::string_view type_name<types::SitePermissionValue> = "SitePermissionValue";
template <>
inline constexpr std::string_view type_name<types::args::SubscribePoolChangesInput> = "SubscribePoolChangesInput";
template <>
inline constexpr std::string_view type_name<types::args::SubscribePoolSnapshotInput> = "SubscribePoolSnapshotInput";
template <>
inline constexpr std::string_view type_name<types::args::TabScript> = "TabScript";
template <>
inline constexpr std::string_view type_name<types::args::Tooltip> = "Tooltip";
template <>
inline constexpr std::string_view type_name<types::args::TooltipPosition> = "TooltipPosition";

} // namespace merivane::commands
