#pragma once

#include <memory>
#include <optional>

#include "commands/install.hpp"
#include "commands/ports/analytics_ports.hpp"
#include "commands/ports/notification_ports.hpp"
#include "commands/ports/shell_ports.hpp"
#include "commands/ports/shell_ports.hpp"
#include "framework/app_handle.hpp"
#include "plugins/browser/downloads/registry.hpp"
#include "plugins/browser/extensions/manager.hpp"
#include "plugins/browser/favicon/favicon.hpp"
#include "plugins/browser/host_slot.hpp"
#include "plugins/browser/password_manager/password_host.hpp"
#include "plugins/browser/site_permissions/site_permissions.hpp"

// The program's forms of the browser services' hosts: the pages reached through the application
// an install's start step received, the other areas through their ports.
namespace merivane::browser {

// The running application as an install's steps saw it: set by its start step, so the install's
// calls out reach it through their own state rather than the process-wide handle. Any thread.
struct InstalledApp {
    std::optional<framework::AppHandle> app;
};
using AppSlot = HostSlot<InstalledApp>;

class TabService;
class BrowserState;
// The browser's state once made, for the host its own registry keeps (held weakly).
using StateLink = HostSlot<std::weak_ptr<BrowserState>>;
// The running tab service; nothing while no engine runs.
using TabServiceSource = std::function<std::shared_ptr<TabService>()>;

// The favicon cache's folder under the local data root, downloads spawned on the runtime, the
// favicon and popup-header events.
favicon::FaviconHost program_favicon_host(commands::PortRef<commands::ports::ShellFolders> folders,
                                          std::shared_ptr<const AppSlot> app_slot);

// The main thread of the running tab service, the password events to the pages, analytics, the
// notification hub and the passwords file picker.
passwords::PasswordHost program_password_host(TabServiceSource tab_service,
                                              commands::PortRef<commands::ports::ProductAnalytics> analytics,
                                              commands::PortRef<commands::ports::Notifications> notifications,
                                              std::shared_ptr<const AppSlot> app_slot);

// The running tab service's browsers, main thread and extension manager, the extension events to
// the pages. This build serves no asset protocol: an icon's allowance is refused, and logged.
extensions::ExtensionHost program_extension_host(TabServiceSource tab_service, std::shared_ptr<const AppSlot> app_slot);
// Over the running tab service `tab_service` answers (none: no browser, not the main thread).
site_permissions::SitePermissionHost program_site_permission_host(TabServiceSource tab_service);

// The exit's phase, the tab store and main thread of the linked state's tab service, its active
// context, the download events to the pages.
downloads::DownloadHost program_download_host(std::shared_ptr<const StateLink> state,
                                              commands::PortRef<commands::ports::ExitStatus> exit,
                                              std::shared_ptr<const AppSlot> app_slot);

} // namespace merivane::browser
