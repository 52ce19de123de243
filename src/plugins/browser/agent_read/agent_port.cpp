#include "plugins/browser/agent_read/agent_port.hpp"

#include "support/log.hpp"

#include "plugins/browser/agent_read/reading.hpp"
#include "plugins/browser/page_content.hpp"
#include "plugins/browser/scripts/messenger_tab.hpp"
#include "plugins/browser/tab_service.hpp"

namespace merivane::browser {

namespace {

using Port = commands::ports::AgentPageReading;

Port::TabState port_state(CanvasTabReadState state) {
    switch (state) {
    case CanvasTabReadState::Live: return Port::TabState::live;
    case CanvasTabReadState::Closing: return Port::TabState::closing;
    case CanvasTabReadState::BeingCreated: return Port::TabState::being_created;
    case CanvasTabReadState::NotLive: break;
    }
    return Port::TabState::needs_tab;
}

} // namespace

Port agent_page_reading(std::function<std::shared_ptr<TabService>()> service_of) {
    auto service = std::make_shared<const std::function<std::shared_ptr<TabService>()>>(std::move(service_of));
    Port port;
    port.tab_state = [service](const std::string& tab_id) {
        auto tabs = (*service)();
        return tabs ? port_state(tabs->canvas_tab_read_state(tab_id)) : Port::TabState::needs_tab;
    };
    port.read_tab_source = [service](const std::string& tab_id) -> Result<Port::PageSource> {
        auto tabs = (*service)();
        if (!tabs) {
            log::warn("[read_tab_source] tab {} is unavailable: {}", tab_id, page_read_message(PageReadError::TabNotOpen));
            return std::unexpected(page_read_error(PageReadError::TabNotOpen));
        }
        auto page = TRY(read_tab_source(*tabs, tab_id));
        return Port::PageSource{.html = std::move(page.html), .url = std::move(page.url)};
    };
    port.register_load_waiter = [service](const std::string& tab_id) -> Port::LoadWait {
        auto tabs = (*service)();
        if (!tabs) return [](std::chrono::milliseconds) { return std::optional<Port::LoadOutcome>(); };
        return [receiver = tabs->load_waiters().register_waiter(tab_id)](
                   std::chrono::milliseconds limit) mutable -> std::optional<Port::LoadOutcome> {
            auto outcome = receiver.wait_for(limit);
            if (!outcome) return std::nullopt;
            return *outcome == LoadOutcome::Finished ? Port::LoadOutcome::finished : Port::LoadOutcome::failed;
        };
    };
    port.remove_load_waiter = [service](const std::string& tab_id) {
        if (auto tabs = (*service)()) tabs->load_waiters().cancel(tab_id);
    };
    port.create_read_tab = [service](const std::string& tab_id, const std::string& url, const std::string& profile_id,
                                     const std::optional<std::string>& context_id) -> Result<> {
        auto tabs = (*service)();
        if (!tabs) {
            log::warn("create_agent_read_tab: the browser engine is not running, refusing to create '{}'", tab_id);
            return std::unexpected(types::Error{502, "The browser is shutting down"});
        }
        return agent_read_create_tab(*tabs, tab_id, url, {.profile_id = profile_id, .context_id = context_id});
    };
    port.close_tab = [service](const std::string& tab_id) {
        if (auto tabs = (*service)()) tabs->close_tab(tab_id);
    };
    port.execute_script_in_tab = [service](const std::string& tab_id, std::string script, std::string label) {
        auto tabs = (*service)();
        if (!tabs) {
            log::warn("execute_script_in_tab: tab '{}' has no browser, dropping '{}'", tab_id, label);
            return;
        }
        if (tab_id == telegram::kMessengerTabId)
            telegram::run_in_messenger_tab(*tabs, {.script = std::move(script), .label = std::move(label)});
        else
            tabs->execute_script_in_tab(tab_id, std::move(script), std::move(label));
    };
    return port;
}

} // namespace merivane::browser
