#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/dialogs/file_dialog.hpp"
#include "plugins/browser/downloads/registry.hpp"
#include "plugins/browser/environment.hpp"
#include "plugins/browser/geometry.hpp"
#include "plugins/browser/initialization.hpp"
#include "plugins/browser/scripts/bridge_router.hpp"
#include "types/browser/browser_events.hpp"
#include "plugins/browser/extensions/manager.hpp"
#include "plugins/browser/favicon/favicon.hpp"
#include "plugins/browser/password_manager/password_host.hpp"
#include "plugins/browser/site_permissions/site_permissions.hpp"
#include "support/result.hpp"

// The browser's hosts made whole for a test: the members the test drives are its own, every other
// one a named fake that fails the test when called (and answers a failure, nothing or false).
//
//   auto host = testing::with_fakes(SitePermissionHost{.tab_browser = ...});
namespace merivane::browser::testing {

site_permissions::SitePermissionHost with_fakes(site_permissions::SitePermissionHost host);
favicon::FaviconHost with_fakes(favicon::FaviconHost host);
passwords::PasswordHost with_fakes(passwords::PasswordHost host);
extensions::ExtensionHost with_fakes(extensions::ExtensionHost host);
downloads::DownloadHost with_fakes(downloads::DownloadHost host);
// A download registry over a host of fakes only, for a test that drives no download.
std::shared_ptr<downloads::DownloadRegistry> fake_download_registry();
PlacementSystem with_fakes(PlacementSystem host);
EngineSettingsSource with_fakes(EngineSettingsSource host);
// The calls as fakes; the shared parts the test did not give are inert ones of their own: a
// registry over fakes, the file chooser's stand-in (no session bus), no page handlers, a favicon
// cache over fakes.
BrowserEnvironment with_fakes(BrowserEnvironment host);

} // namespace merivane::browser::testing
