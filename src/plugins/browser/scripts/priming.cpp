/*
 * Registers a tab's document-start script and ends the tab's priming when the engine answers or a
 * timer runs out, whichever comes first. Both callbacks hold the service weakly and share the tab
 * id cell, so they do nothing once the service is gone.
 */
#include "plugins/browser/scripts/priming.hpp"

#include "support/log.hpp"

#include "plugins/browser/scripts/compose.hpp"
#include "plugins/browser/tab_service.hpp"

namespace merivane::browser::scripts {

void prime_browser(TabService& service, engine::Ref<engine::Browser> browser, std::shared_ptr<SharedTabId> tab_id,
                   const std::vector<types::args::TabScript>& scripts) {
    service.main_thread().assert_on_owner("scripts::prime_browser");
    // This id is fixed into the script text; the callbacks read the cell again and act on the id
    // it holds by then.
    const auto id = tab_id->get();
    auto source = compose_page_script(id, scripts);
    std::weak_ptr<TabService> weak = service.weak_from_this();
    service.main_dispatch().engine().add_document_start_script(
        std::move(browser), std::move(source), std::string(kPagePostHook), [weak, tab_id](bool accepted) {
            auto self = weak.lock();
            if (!self) return;
            const auto current = tab_id->get();
            if (!accepted) log::error("PrimeObserver: tab '{}': Page.addScriptToEvaluateOnNewDocument failed", current);
            // A refused script also finishes priming, so the tab is not left waiting for the
            // timer.
            self->finish_priming(current, "ack");
        });
    const bool armed = service.main_dispatch().run_on_main_delayed(kPrimeTimeoutMs, [weak, tab_id] {
        auto self = weak.lock();
        if (!self) return;
        const auto current = tab_id->get();
        // After an answer in time the tab is no longer priming, and the timer ends here without a
        // warning.
        if (!self->is_priming(current)) return;
        log::warn("PrimeTimeoutTask: tab '{}': no CDP ack in 4000ms, loading without scripts", current);
        self->finish_priming(current, "timeout");
    });
    if (!armed) log::error("prime_browser: tab '{}': post_task failed; leaking task", id);
}

} // namespace merivane::browser::scripts
