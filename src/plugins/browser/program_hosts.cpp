/*
 * Builds the callback records through which the favicon, password, extension, download and site
 * permission services reach the rest of the program. The callbacks hold shared slots, ports or a
 * tab service source and look the application or the service up when they are called, so a host
 * can be built before either exists. Without them a callback answers empty, false or with an
 * error, or drops its event; the favicon `spawn` runs its task itself. Events leave by two
 * helpers: `hosts_emit` sends the bare payload and returns the failure, `hosts_emit_ok` wraps the
 * data in a `JsonResult` and only logs it.
 */
#include "plugins/browser/program_hosts.hpp"

#include "support/log.hpp"

#include "commands/event_emitter.hpp"
#include "framework/runtime.hpp"
#include "platform/shell/file_open_dialog.hpp"
#include "plugins/browser/plugin.hpp"
#include "plugins/browser/tab_service.hpp"
#include "support/files/path_utils.hpp"
#include "types/browser/browser_events.hpp"
#include "types/json_result.hpp"

namespace merivane::browser {

namespace events = types::events;

namespace {

// An event through the installed application; before the start it is refused.
template <class E>
Result<> hosts_emit(const AppSlot& slot, typename E::Payload payload) {
    // Read once, so the check and the emit work on one answer of the slot even if it is set in
    // between.
    const auto installed = slot.get();
    if (!installed->app) return fail("the application has not started");
    return commands::emit<E>(*installed->app, std::move(payload));
}

// Sends an event in its ok form through the installed application; a failure is logged.
template <class E, class D>
void hosts_emit_ok(const AppSlot& slot, D data) {
    const auto installed = slot.get();
    if (!installed->app) {
        log::debug("{} not sent: the application has not started", E::event_name);
        return;
    }
    // `D` comes from the argument's type and picks the wrapper, so callers pass the event's data
    // record itself, as in `EventCloseTabData{id}` rather than the bare id.
    if (auto sent = commands::emit<E>(*installed->app, types::JsonResult<D>::ok(std::move(data))); !sent)
        log::debug("{} not sent: {}", E::event_name, sent.error().render());
}

// The running tab service's browser of a tab; none without the service.
auto tab_browser_of(TabServiceSource tab_service) {
    return [tab_service = std::move(tab_service)](std::string_view id) {
        // The local pointer keeps the service alive for the length of the call, even if its other
        // owners let go of it meanwhile.
        auto service = tab_service();
        return service ? service->tab_browser(id) : platform::engine::Ref<platform::engine::Browser>();
    };
}

// Whether this is the running tab service's main thread; false without one.
auto on_main_of(TabServiceSource tab_service) {
    return [tab_service = std::move(tab_service)] {
        auto service = tab_service();
        return service && service->main_dispatch().on_main();
    };
}

// Hands a task to the running tab service's main thread; false without one.
auto main_runner(TabServiceSource tab_service) {
    return [tab_service = std::move(tab_service)](MainTask task) {
        auto service = tab_service();
        // Without a service the task is destroyed unrun, so a caller that waits for its effect has
        // to look at the answer.
        return service && service->main_dispatch().run_on_main(std::move(task));
    };
}

// The passwords file picker: "CSV" then "All files", opening in the user's Documents folder when
// it resolves. Blocking.
Result<std::optional<std::string>> pick_passwords_csv_file(const framework::AppHandle& app) {
    auto dialog = app.state_or_manage<platform::shell::FileOpenDialog>(
        [] { return std::make_shared<platform::shell::FileOpenDialog>(); });
    std::optional<std::filesystem::path> start;
    // A folder that does not resolve leaves `start` unset and is no error: the dialog opens all
    // the same, without a start folder from here.
    if (auto documents = files::system_user_folders().documents(); documents) start = *documents;
    auto picked = dialog->show({.owner_label = "passwords",
                                .start_folder = std::move(start),
                                .multiple = false,
                                .filters = {{"CSV", "*.csv"}, {"All files", "*"}}});
    // A dialog that failed and one closed without a choice both count as success with no path. The
    // error a caller of `pick_csv_file` can see is therefore the one for an application that has
    // not started.
    if (!picked || picked->empty()) return std::optional<std::string>();
    return std::optional<std::string>(picked->front().string());
}

} // namespace

favicon::FaviconHost program_favicon_host(commands::PortRef<commands::ports::ShellFolders> folders,
                                          std::shared_ptr<const AppSlot> app_slot) {
    return {
        .favicons_path = [folders]() -> Result<std::filesystem::path> {
            auto root = TRY(folders->app_local_data());
            auto folder = root / "favicons";
            std::error_code ec;
            // A folder that is already there sets no error, so the path can be asked for again and
            // again.
            std::filesystem::create_directories(folder, ec);
            if (ec) return fail("favicons_path: " + ec.message());
            return folder;
        },
        // Before the start the job runs on the caller's thread.
        .spawn = [app_slot](std::function<void()> task) {
            const auto installed = app_slot->get();
            // Run inline, the task ends before `spawn` returns, so a caller must not hold a lock
            // the task takes.
            if (!installed->app) return task();
            installed->app->runtime().spawn([task = std::move(task)] { task(); });
        },
        .emit_favicon = [app_slot](const events::EventFaviconData& data) {
            hosts_emit_ok<events::FaviconEvent>(*app_slot, data);
        },
        .emit_popup_header = [app_slot](const events::EventPopupHeaderData& data) {
            hosts_emit_ok<events::PopupHeaderEvent>(*app_slot, data);
        },
    };
}

passwords::PasswordHost program_password_host(TabServiceSource tab_service,
                                              commands::PortRef<commands::ports::ProductAnalytics> analytics,
                                              commands::PortRef<commands::ports::Notifications> notifications,
                                              std::shared_ptr<const AppSlot> app_slot) {
    // Entry, conflict and completion events return their `Result` to the password service, which
    // thus learns of an unsent one; analytics, the import notice and the dialog state only log.
    return {
        .run_on_main = main_runner(std::move(tab_service)),
        .emit_entry = [app_slot](passwords::PasswordEvent kind, const types::PasswordEntryData& entry) -> Result<> {
            // The three kinds carry the same record and differ only in the event type. A value
            // outside them sends nothing and counts as success, so a new kind needs its own case
            // here.
            switch (kind) {
            case passwords::PasswordEvent::Added: return hosts_emit<events::PasswordAddedEvent>(*app_slot, entry);
            case passwords::PasswordEvent::Changed: return hosts_emit<events::PasswordChangedEvent>(*app_slot, entry);
            case passwords::PasswordEvent::Removed: return hosts_emit<events::PasswordRemovedEvent>(*app_slot, entry);
            }
            return {};
        },
        .emit_conflicts = [app_slot](const std::vector<types::PasswordEntryData>& list) {
            return hosts_emit<events::PasswordImportConflictsEvent>(*app_slot, list);
        },
        .emit_complete = [app_slot](const types::EventPasswordImportComplete& value) {
            return hosts_emit<events::PasswordImportCompleteEvent>(*app_slot, value);
        },
        .capture_change = [analytics, app_slot](passwords::PasswordChangeKind kind) {
            using Change = commands::ports::PasswordEntryChange;
            const auto installed = app_slot->get();
            if (!installed->app) return log::debug("password_entry_changed not captured: the application has not started");
            // The last branch takes whatever is neither `Added` nor `Changed`, so a further kind
            // would be counted as removed.
            analytics->password_entry_changed(*installed->app, kind == passwords::PasswordChangeKind::Added     ? Change::added
                                                               : kind == passwords::PasswordChangeKind::Changed ? Change::changed
                                                                                                                 : Change::removed);
        },
        .publish_import = [notifications, app_slot](passwords::PasswordImportOutcome outcome) {
            const auto installed = app_slot->get();
            if (!installed->app) return log::warn("passwords import not published: the application has not started");
            notifications->publish_passwords_import(*installed->app, outcome.failed_outright != 0, outcome.imported,
                                                    outcome.failed);
        },
        .file_dialog_state = [app_slot](bool open) {
            // The same event `AppTabEvents` sends with a tab's id in the first field; here the
            // fixed "passwords-csv" stands there, so a receiver can tell this picker from a tab's
            // dialog.
            if (auto sent = hosts_emit<events::BrowserFileDialogEvent>(*app_slot, {"passwords-csv", open}); !sent)
                log::warn("FileDialogGuard: failed to emit file dialog state: {}", sent.error().render());
        },
        .pick_csv_file = [app_slot]() -> Result<std::optional<std::string>> {
            // Checked before the dialog, which needs the handle; the calling thread then waits
            // until the user has closed it.
            const auto installed = app_slot->get();
            if (!installed->app) return fail("the application has not started");
            return pick_passwords_csv_file(*installed->app);
        },
    };
}

extensions::ExtensionHost program_extension_host(TabServiceSource tab_service, std::shared_ptr<const AppSlot> app_slot) {
    namespace engine = platform::engine;
    // `tab_service` is copied into each callback that needs it; moving it into one would leave
    // nothing dependable for the next.
    return {
        .tab_browser = tab_browser_of(tab_service),
        .on_main = on_main_of(tab_service),
        .run_on_main = main_runner(tab_service),
        .manager = [tab_service] {
            // The manager belongs to the running engine, reached through the service, so it is
            // asked for anew and not kept.
            auto service = tab_service();
            return service ? service->main_dispatch().engine().global_extension_manager() : engine::Ref<engine::ExtensionManager>();
        },
        .allow_asset_file = [](const std::filesystem::path&) -> Result<> {
            return fail("this build serves no asset protocol");
        },
        .emit_installed = [app_slot](const types::ExtensionInfo& info, bool is_update) {
            // A first install and an update share this event; `is_update` alone tells them apart.
            hosts_emit_ok<events::ExtensionInstalledEvent>(*app_slot, events::EventExtensionInstalledData{info, is_update});
        },
        .emit_uninstalled = [app_slot](const types::ExtensionInfo& info) {
            hosts_emit_ok<events::ExtensionUninstalledEvent>(*app_slot, events::EventExtensionUninstalledData{info});
        },
        .emit_enabled = [app_slot](const types::ExtensionInfo& info) {
            hosts_emit_ok<events::ExtensionEnabledEvent>(*app_slot, events::EventExtensionEnabledData{info});
        },
        .emit_disabled = [app_slot](const types::ExtensionInfo& info) {
            hosts_emit_ok<events::ExtensionDisabledEvent>(*app_slot, events::EventExtensionDisabledData{info});
        },
        .emit_load_error = [app_slot](const types::ExtensionLoadFailure& failure) {
            hosts_emit_ok<events::ExtensionLoadErrorEvent>(*app_slot, failure);
        },
        .tab_for_browser = [tab_service](std::int32_t browser_id) -> std::optional<extensions::BrowserTab> {
            auto service = tab_service();
            auto id = service ? service->tab_id_for_browser(browser_id) : std::nullopt;
            // An id is found only through a service, so past this line `service` is not null. The
            // profile is a second look-up that may fail by itself: the tab is then still answered,
            // with no context id.
            if (!id) return std::nullopt;
            auto profile = service->tab_profile_for_browser(browser_id);
            return extensions::BrowserTab{std::move(*id), profile ? profile->context_id : std::nullopt};
        },
        .emit_open_new_tab = [app_slot](const events::EventOpenNewTabData& data) {
            hosts_emit_ok<events::OpenNewTabEvent>(*app_slot, data);
        },
        .emit_close_tab = [app_slot](const std::string& id) {
            hosts_emit_ok<events::CloseTabEvent>(*app_slot, events::EventCloseTabData{id});
        },
        .emit_activate_tab = [app_slot](const std::string& id) {
            hosts_emit_ok<events::ActivateTabEvent>(*app_slot, events::EventActivateTabData{id});
        },
        .emit_action_updated = [app_slot](const events::EventExtensionActionUpdatedData& data) {
            hosts_emit_ok<events::ExtensionActionUpdatedEvent>(*app_slot, data);
        },
        .emit_popup_closed = [app_slot](const events::EventExtensionPopupClosedData& data) {
            hosts_emit_ok<events::ExtensionPopupClosedEvent>(*app_slot, data);
        },
        .emit_audio_state = [app_slot](const events::EventBrowserAudioState& data) {
            hosts_emit_ok<events::BrowserAudioState>(*app_slot, data);
        },
    };
}

downloads::DownloadHost program_download_host(std::shared_ptr<const StateLink> state,
                                              commands::PortRef<commands::ports::ExitStatus> exit,
                                              std::shared_ptr<const AppSlot> app_slot) {
    // Goes through the state on every call. The link is weak because the state keeps the registry
    // that holds this host, and a strong pointer would close a cycle and keep all of it alive. The
    // answer is null before the state is made, after it is gone and while no service runs.
    const TabServiceSource tab_service = [state]() -> std::shared_ptr<TabService> {
        auto s = state->get()->lock();
        return s ? s->tab_service() : nullptr;
    };
    return {
        .shutting_down = [exit] { return exit->shutting_down(); },
        .run_on_main = main_runner(tab_service),
        .tab_context_and_profile = [tab_service](std::string_view tab)
            -> std::optional<std::pair<std::string, std::optional<std::string>>> {
            auto service = tab_service();
            auto place = service ? service->tab_context_and_profile(tab) : std::nullopt;
            if (!place) return std::nullopt;
            // Despite the callback's name, the profile id is first and the optional context id
            // second.
            return std::pair{std::move(place->profile_id), std::move(place->context_id)};
        },
        .is_temporary_agent_tab = [tab_service](std::string_view tab) {
            auto service = tab_service();
            return service && service->is_agent_read_tab(tab);
        },
        .active_context_id = [state]() -> std::optional<std::string> {
            // Asked of the state, not of the tab service, so it has an answer while no engine
            // runs.
            auto s = state->get()->lock();
            return s ? s->active_context()->active_context_id() : std::nullopt;
        },
        .add_tab_download = [tab_service](std::string_view tab, std::string download) {
            if (auto service = tab_service()) service->add_tab_download(tab, std::move(download));
        },
        .remove_tab_download = [tab_service](std::string_view tab, std::string_view download) {
            if (auto service = tab_service()) service->remove_tab_download(tab, download);
        },
        .mark_tab_download_only = [tab_service](std::string_view tab) {
            // The answer is the service's own; with none running, nothing is marked and it is
            // false.
            auto service = tab_service();
            return service && service->mark_download_only(tab);
        },
        .emit_status = [app_slot](const events::EventDownloadStatus& status) {
            hosts_emit_ok<events::DownloadStatus>(*app_slot, status);
        },
        .emit_download_only_tab = [app_slot](const std::string& tab) {
            hosts_emit_ok<events::DownloadOnlyTabEvent>(*app_slot, events::EventDownloadOnlyTabData{tab});
        },
    };
}

site_permissions::SitePermissionHost program_site_permission_host(TabServiceSource tab_service) {
    // No application slot is needed, as this host has no event callback.
    return {.tab_browser = tab_browser_of(tab_service), .on_main = on_main_of(tab_service), .run_on_main = main_runner(tab_service)};
}

} // namespace merivane::browser
