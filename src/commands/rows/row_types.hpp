#pragma once

// The record and enum types that the command rows name, declared only. The typed bindings name an
// argument type by its descriptor (command_table.cpp); a type read by the area that registers its
// body, whose descriptor this layer does not see, is named here.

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

// The managed states the rows take, declared only: a row names one by its type, the registry by
// the type's name.
namespace merivane::analytics {
class AnalyticsClient;
}
namespace merivane::agent {
class AgentAttachmentRegistry;
class AgentBridge;
struct AgentRuntime;
}
namespace merivane::auth {
class AuthState;
}
namespace merivane::canvas_clipboard {
class CanvasClipboardState;
}
namespace merivane::clipboard {
struct ClipboardState;
}
namespace merivane::db {
class DbState;
}
namespace merivane::keychain {
class KeychainState;
}
namespace merivane::rclone {
class RcloneState;
}

namespace merivane::commands {

template <>
inline constexpr bool read_by_body_area<analytics::AnalyticsEvent> = true;
template <>
inline constexpr std::string_view type_name<analytics::AnalyticsEvent> = "AnalyticsEvent";

} // namespace merivane::commands
