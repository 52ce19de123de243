#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "plugins/browser/downloads/registry.hpp"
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

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class F>
struct Unexpected;
template <class R, class... Args>
struct Unexpected<std::function<R(Args...)>> {
    static std::function<R(Args...)> make(std::string name) {
        return [name = std::move(name)](Args...) -> R {
            ADD_FAILURE() << name << " was called, and the test gave it no fake";
            if constexpr (IsResult<R>::value) return fail(name + " is not part of this test");
            else if constexpr (!std::is_void_v<R>) return R{};
        };
    }
};

// Sets `member` to a fake named `Host.member` unless the test set it.
template <class F>
void fake_unset(F& member, std::string name) {
    if (!member) member = Unexpected<F>::make(std::move(name));
}

#define MERIVANE_FAKE_MEMBER_(host, member) fake_unset(host.member, std::string(host.host_name) + "." #member)

inline site_permissions::SitePermissionHost with_fakes(site_permissions::SitePermissionHost host) {
    MERIVANE_FAKE_MEMBER_(host, tab_browser);
    MERIVANE_FAKE_MEMBER_(host, on_main);
    MERIVANE_FAKE_MEMBER_(host, run_on_main);
    return host;
}

inline favicon::FaviconHost with_fakes(favicon::FaviconHost host) {
    MERIVANE_FAKE_MEMBER_(host, favicons_path);
    MERIVANE_FAKE_MEMBER_(host, spawn);
    MERIVANE_FAKE_MEMBER_(host, app_ready);
    MERIVANE_FAKE_MEMBER_(host, emit_favicon);
    MERIVANE_FAKE_MEMBER_(host, emit_popup_header);
    return host;
}

inline passwords::PasswordHost with_fakes(passwords::PasswordHost host) {
    MERIVANE_FAKE_MEMBER_(host, run_on_main);
    MERIVANE_FAKE_MEMBER_(host, app_ready);
    MERIVANE_FAKE_MEMBER_(host, emit_entry);
    MERIVANE_FAKE_MEMBER_(host, emit_conflicts);
    MERIVANE_FAKE_MEMBER_(host, emit_complete);
    MERIVANE_FAKE_MEMBER_(host, capture_change);
    MERIVANE_FAKE_MEMBER_(host, publish_import);
    MERIVANE_FAKE_MEMBER_(host, file_dialog_state);
    MERIVANE_FAKE_MEMBER_(host, pick_csv_file);
    return host;
}

inline extensions::ExtensionHost with_fakes(extensions::ExtensionHost host) {
    MERIVANE_FAKE_MEMBER_(host, tab_browser);
    MERIVANE_FAKE_MEMBER_(host, on_main);
    MERIVANE_FAKE_MEMBER_(host, run_on_main);
    MERIVANE_FAKE_MEMBER_(host, manager);
    MERIVANE_FAKE_MEMBER_(host, app_ready);
    MERIVANE_FAKE_MEMBER_(host, allow_asset_file);
    MERIVANE_FAKE_MEMBER_(host, emit_installed);
    MERIVANE_FAKE_MEMBER_(host, emit_uninstalled);
    MERIVANE_FAKE_MEMBER_(host, emit_enabled);
    MERIVANE_FAKE_MEMBER_(host, emit_disabled);
    MERIVANE_FAKE_MEMBER_(host, emit_load_error);
    MERIVANE_FAKE_MEMBER_(host, tab_for_browser);
    MERIVANE_FAKE_MEMBER_(host, emit_open_new_tab);
    MERIVANE_FAKE_MEMBER_(host, emit_close_tab);
    MERIVANE_FAKE_MEMBER_(host, emit_activate_tab);
    MERIVANE_FAKE_MEMBER_(host, emit_action_updated);
    MERIVANE_FAKE_MEMBER_(host, emit_popup_closed);
    MERIVANE_FAKE_MEMBER_(host, emit_audio_state);
    return host;
}

inline downloads::DownloadHost with_fakes(downloads::DownloadHost host) {
    MERIVANE_FAKE_MEMBER_(host, shutting_down);
    MERIVANE_FAKE_MEMBER_(host, run_on_main);
    MERIVANE_FAKE_MEMBER_(host, tab_context_and_profile);
    MERIVANE_FAKE_MEMBER_(host, is_temporary_agent_tab);
    MERIVANE_FAKE_MEMBER_(host, active_context_id);
    MERIVANE_FAKE_MEMBER_(host, add_tab_download);
    MERIVANE_FAKE_MEMBER_(host, remove_tab_download);
    MERIVANE_FAKE_MEMBER_(host, mark_tab_download_only);
    MERIVANE_FAKE_MEMBER_(host, app_ready);
    MERIVANE_FAKE_MEMBER_(host, emit_status);
    MERIVANE_FAKE_MEMBER_(host, emit_download_only_tab);
    return host;
}

// A download registry over a host of fakes only, for a test that drives no download.
inline std::shared_ptr<downloads::DownloadRegistry> fake_download_registry() {
    return std::make_shared<downloads::DownloadRegistry>(with_fakes(downloads::DownloadHost{}));
}

} // namespace merivane::browser::testing
