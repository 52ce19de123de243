#include "fake_hosts.hpp"

#include <memory>

#include "testing/fake_calls.hpp"

// Every call the test left out becomes a fake naming `Host.member` (testing/fake_calls.hpp).
namespace merivane::browser::testing {

site_permissions::SitePermissionHost with_fakes(site_permissions::SitePermissionHost host) {
    return merivane::testing::with_fakes(std::move(host));
}

favicon::FaviconHost with_fakes(favicon::FaviconHost host) {
    return merivane::testing::with_fakes(std::move(host));
}

passwords::PasswordHost with_fakes(passwords::PasswordHost host) {
    return merivane::testing::with_fakes(std::move(host));
}

extensions::ExtensionHost with_fakes(extensions::ExtensionHost host) {
    return merivane::testing::with_fakes(std::move(host));
}

downloads::DownloadHost with_fakes(downloads::DownloadHost host) {
    return merivane::testing::with_fakes(std::move(host));
}

std::shared_ptr<downloads::DownloadRegistry> fake_download_registry() {
    return std::make_shared<downloads::DownloadRegistry>(with_fakes(downloads::DownloadHost{}));
}

PlacementSystem with_fakes(PlacementSystem host) {
    return merivane::testing::with_fakes(std::move(host));
}

EngineSettingsSource with_fakes(EngineSettingsSource host) {
    return merivane::testing::with_fakes(std::move(host));
}

BrowserEnvironment with_fakes(BrowserEnvironment host) {
    if (!host.downloads) host.downloads = fake_download_registry();
    if (!host.active_context) host.active_context = std::make_shared<ActiveContextStore>();
    if (!host.file_chooser) host.file_chooser = std::make_shared<platform::dialogs::FileChooser>(nullptr);
    if (!host.bridge_handlers) host.bridge_handlers = std::make_shared<const scripts::BridgeHandlers>();
    if (!host.favicons) host.favicons = std::make_shared<favicon::Favicons>(with_fakes(favicon::FaviconHost{}));
    return merivane::testing::with_fakes(std::move(host));
}

} // namespace merivane::browser::testing
