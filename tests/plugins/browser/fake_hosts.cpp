#include "fake_hosts.hpp"

#include <memory>
#include <type_traits>

// The fakes are made here once: each member's fake is a lambda of its own type.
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

site_permissions::SitePermissionHost with_fakes(site_permissions::SitePermissionHost host) {
    MERIVANE_FAKE_MEMBER_(host, tab_browser);
    MERIVANE_FAKE_MEMBER_(host, on_main);
    MERIVANE_FAKE_MEMBER_(host, run_on_main);
    return host;
}

favicon::FaviconHost with_fakes(favicon::FaviconHost host) {
    MERIVANE_FAKE_MEMBER_(host, favicons_path);
    MERIVANE_FAKE_MEMBER_(host, spawn);
    MERIVANE_FAKE_MEMBER_(host, emit_favicon);
    MERIVANE_FAKE_MEMBER_(host, emit_popup_header);
    return host;
}

passwords::PasswordHost with_fakes(passwords::PasswordHost host) {
    MERIVANE_FAKE_MEMBER_(host, run_on_main);
    MERIVANE_FAKE_MEMBER_(host, emit_entry);
    MERIVANE_FAKE_MEMBER_(host, emit_conflicts);
    MERIVANE_FAKE_MEMBER_(host, emit_complete);
    MERIVANE_FAKE_MEMBER_(host, capture_change);
    MERIVANE_FAKE_MEMBER_(host, publish_import);
    MERIVANE_FAKE_MEMBER_(host, file_dialog_state);
    MERIVANE_FAKE_MEMBER_(host, pick_csv_file);
    return host;
}

extensions::ExtensionHost with_fakes(extensions::ExtensionHost host) {
    MERIVANE_FAKE_MEMBER_(host, tab_browser);
    MERIVANE_FAKE_MEMBER_(host, on_main);
    MERIVANE_FAKE_MEMBER_(host, run_on_main);
    MERIVANE_FAKE_MEMBER_(host, manager);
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

downloads::DownloadHost with_fakes(downloads::DownloadHost host) {
    MERIVANE_FAKE_MEMBER_(host, shutting_down);
    MERIVANE_FAKE_MEMBER_(host, run_on_main);
    MERIVANE_FAKE_MEMBER_(host, tab_context_and_profile);
    MERIVANE_FAKE_MEMBER_(host, is_temporary_agent_tab);
    MERIVANE_FAKE_MEMBER_(host, active_context_id);
    MERIVANE_FAKE_MEMBER_(host, add_tab_download);
    MERIVANE_FAKE_MEMBER_(host, remove_tab_download);
    MERIVANE_FAKE_MEMBER_(host, mark_tab_download_only);
    MERIVANE_FAKE_MEMBER_(host, emit_status);
    MERIVANE_FAKE_MEMBER_(host, emit_download_only_tab);
    return host;
}

std::shared_ptr<downloads::DownloadRegistry> fake_download_registry() {
    return std::make_shared<downloads::DownloadRegistry>(with_fakes(downloads::DownloadHost{}));
}

PlacementSystem with_fakes(PlacementSystem host) {
    MERIVANE_FAKE_MEMBER_(host, window_for_label);
    MERIVANE_FAKE_MEMBER_(host, client_origin);
    MERIVANE_FAKE_MEMBER_(host, dpi_for_window);
    MERIVANE_FAKE_MEMBER_(host, window_rect);
    MERIVANE_FAKE_MEMBER_(host, set_window_pos);
    MERIVANE_FAKE_MEMBER_(host, screen_point_from_pixels);
    return host;
}

EngineSettingsSource with_fakes(EngineSettingsSource host) {
    MERIVANE_FAKE_MEMBER_(host, user_data_path);
    MERIVANE_FAKE_MEMBER_(host, logs_path);
    MERIVANE_FAKE_MEMBER_(host, system_locale_tag);
    MERIVANE_FAKE_MEMBER_(host, accept_language_for);
    MERIVANE_FAKE_MEMBER_(host, launch_stamp);
    return host;
}

BrowserEnvironment with_fakes(BrowserEnvironment host) {
    MERIVANE_FAKE_MEMBER_(host, shutting_down);
    MERIVANE_FAKE_MEMBER_(host, user_data_path);
    MERIVANE_FAKE_MEMBER_(host, own_origins);
    MERIVANE_FAKE_MEMBER_(host, attach_native_window);
    MERIVANE_FAKE_MEMBER_(host, forget_native_window);
    MERIVANE_FAKE_MEMBER_(host, return_foreground_to_owner);
    MERIVANE_FAKE_MEMBER_(host, exit_draining);
    MERIVANE_FAKE_MEMBER_(host, request_app_exit);
    MERIVANE_FAKE_MEMBER_(host, present_url);
    MERIVANE_FAKE_MEMBER_(host, statistics_consent);
    MERIVANE_FAKE_MEMBER_(host, schedule_dump_upload);
    MERIVANE_FAKE_MEMBER_(host, context_path);
    MERIVANE_FAKE_MEMBER_(host, context_downloads_path);
    MERIVANE_FAKE_MEMBER_(host, localized_text);
    MERIVANE_FAKE_MEMBER_(host, spawn_blocking);
    MERIVANE_FAKE_MEMBER_(host, sync_window_decoration);
    MERIVANE_FAKE_MEMBER_(host, configure_window_decoration);
    MERIVANE_FAKE_MEMBER_(host, release_window_decoration);
    MERIVANE_FAKE_MEMBER_(host, reassert_window_order);
    host.placement = with_fakes(std::move(host.placement));
    if (!host.downloads) host.downloads = fake_download_registry();
    if (!host.active_context) host.active_context = std::make_shared<ActiveContextStore>();
    if (!host.file_chooser) host.file_chooser = std::make_shared<platform::dialogs::FileChooser>(nullptr);
    if (!host.bridge_handlers) host.bridge_handlers = std::make_shared<const scripts::BridgeHandlers>();
    if (!host.favicons) host.favicons = std::make_shared<favicon::Favicons>(with_fakes(favicon::FaviconHost{}));
    return host;
}

#undef MERIVANE_FAKE_MEMBER_

} // namespace merivane::browser::testing
