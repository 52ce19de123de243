#include "plugins/browser/program_hosts.hpp"

#include "support/log.hpp"

#include "commands/event_emitter.hpp"
#include "framework/runtime.hpp"
#include "types/browser/browser_events.hpp"
#include "types/json_result.hpp"

namespace merivane::browser {

namespace events = types::events;

namespace {

// Sends an event in its ok form through the installed application; a failure is logged.
template <class E, class D>
void hosts_emit_ok(const AppSlot& slot, D data) {
    const auto installed = slot.get();
    if (!installed->app) {
        log::debug("{} not sent: the application has not started", E::event_name);
        return;
    }
    if (auto sent = commands::emit<E>(*installed->app, types::JsonResult<D>::ok(std::move(data))); !sent)
        log::debug("{} not sent: {}", E::event_name, sent.error().render());
}

} // namespace

favicon::FaviconHost program_favicon_host(commands::PortRef<commands::ports::ShellFolders> folders,
                                          std::shared_ptr<const AppSlot> app_slot) {
    return {
        .favicons_path = [folders]() -> Result<std::filesystem::path> {
            auto root = TRY(folders->app_local_data());
            auto folder = root / "favicons";
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            if (ec) return fail("favicons_path: " + ec.message());
            return folder;
        },
        // Before the start the job runs on the caller's thread.
        .spawn = [app_slot](std::function<void()> task) {
            const auto installed = app_slot->get();
            if (!installed->app) return task();
            installed->app->runtime().spawn([task = std::move(task)] { task(); });
        },
        .app_ready = [app_slot] { return app_slot->get()->app.has_value(); },
        .emit_favicon = [app_slot](const events::EventFaviconData& data) {
            hosts_emit_ok<events::FaviconEvent>(*app_slot, data);
        },
        .emit_popup_header = [app_slot](const events::EventPopupHeaderData& data) {
            hosts_emit_ok<events::PopupHeaderEvent>(*app_slot, data);
        },
    };
}

} // namespace merivane::browser
