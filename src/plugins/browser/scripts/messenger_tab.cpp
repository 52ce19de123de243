/*
 * Carries a native request to the messenger tab as a script call. The request is encoded and built
 * on the calling thread, then queued for the main thread, where the page's origin is checked just
 * before the run. Success means the call was handed on, not that the page ran it, since later
 * drops are only logged.
 */
#include "plugins/browser/scripts/messenger_tab.hpp"

#include "support/log.hpp"

#include "plugins/browser/tab_service.hpp"

namespace merivane::browser::telegram {

void run_in_messenger_tab(TabService& service, BridgeScript script) {
    const auto origin = service.tab_script_origin(kMessengerTabId);
    // Without a recorded origin the browser stays empty, so the single check below covers both
    // cases and makes *origin valid afterwards.
    auto browser = origin ? service.tab_browser(kMessengerTabId) : engine::Ref<engine::Browser>{};
    if (!browser) {
        log::warn("execute_script_in_tab: tab '{}' has no browser, dropping '{}'", kMessengerTabId, script.label);
        return;
    }
    service.main_dispatch().run_on_main([browser = std::move(browser), origin = *origin, script = std::move(script)]() mutable {
        auto frame = browser->main_frame();
        // The frame is all that is needed from here, so the browser reference is given up early;
        // this is why the lambda is mutable.
        browser.reset();
        if (!frame) {
            log::warn("execute_script_in_tab: tab '{}' has no main frame", kMessengerTabId);
            return;
        }
        // The address is read inside the queued task because the tab may have navigated since the
        // request was made.
        const auto current = origin_of_address(frame->url());
        // A tab created on an opaque origin is refused outright, as "null" would match other
        // opaque pages.
        if (origin == "null" || current != origin) {
            log::warn("execute_script_in_tab: tab '{}' is on '{}', not '{}', dropping '{}'", kMessengerTabId, current,
                      origin, script.label);
            return;
        }
        frame->execute_java_script(script.script, script.label, 0);
    });
}

Error tab_script_error(TabScriptError kind) {
    if (kind == TabScriptError::ParseInput) return Error::coded(400, std::string(kScriptUnbuildable));
    return Error::coded(500, std::string(kBrowserEntryMissing));
}

Result<> execute_messenger_request(TabService* service,
                                                              const types::args::ScriptInputs& input) {
    const auto& request = std::get<0>(input);
    auto script = telegram_bridge_script(telegram_probe_request_encode(request));
    // Building comes before the service check, so an unbuildable request gives 400 even when there
    // is no browser.
    if (!script) return fail(tab_script_error(TabScriptError::ParseInput));
    if (!service) {
        log::warn("execute_script_in_tab: no browser entry for tab '{}', refusing '{}'", kMessengerTabId, script->label);
        return fail(tab_script_error(TabScriptError::BrowserEntry));
    }
    run_in_messenger_tab(*service, std::move(*script));
    return {};
}

} // namespace merivane::browser::telegram
