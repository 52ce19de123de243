#include "plugins/agent/tools/ported_page_browser.hpp"

#include "support/result.hpp"

namespace merivane::agent {

using Port = commands::ports::AgentPageReading;

CanvasTabState PortedPageBrowser::tab_state(const std::string& app_id) {
    switch (port_->tab_state(app_id)) {
    case Port::TabState::live: return CanvasTabState::live;
    case Port::TabState::closing: return CanvasTabState::closing;
    case Port::TabState::being_created: return CanvasTabState::creating;
    case Port::TabState::needs_tab: break;
    }
    return CanvasTabState::absent;
}

AgentResult<PageHtml> PortedPageBrowser::read_tab_source(const std::string& tab_id) {
    auto page = port_->read_tab_source(tab_id);
    if (!page) return std::unexpected(types::record_of(page.error()));
    return PageHtml{.html = std::move(page->html), .url = std::move(page->url)};
}

bool PortedPageBrowser::create_read_tab(const std::string& tab_id, const CanvasAppRef& app) {
    auto wait = port_->register_load_waiter(tab_id);
    {
        std::lock_guard lock(mutex_);
        waits_[tab_id] = std::move(wait);
    }
    const std::optional<std::string> context = app.context_id.empty() ? std::nullopt : std::optional(app.context_id);
    if (port_->create_read_tab(tab_id, app.url, app.profile_id.value_or(std::string()), context)) return true;
    port_->remove_load_waiter(tab_id);
    take_wait(tab_id);
    return false;
}

PageLoadOutcome PortedPageBrowser::wait_for_load(const std::string& tab_id, std::chrono::milliseconds limit) {
    auto wait = take_wait(tab_id);
    auto outcome = wait ? wait(limit) : std::nullopt;
    if (!outcome) {
        port_->remove_load_waiter(tab_id);
        return PageLoadOutcome::timed_out;
    }
    return *outcome == Port::LoadOutcome::finished ? PageLoadOutcome::finished : PageLoadOutcome::failed;
}

void PortedPageBrowser::close_read_tab(const std::string& tab_id) {
    take_wait(tab_id);
    port_->close_tab(tab_id);
}

void PortedPageBrowser::execute_script_in_tab(const std::string& tab_id, const std::string& script, const std::string& address) {
    port_->execute_script_in_tab(tab_id, script, address);
}

Port::LoadWait PortedPageBrowser::take_wait(const std::string& tab_id) {
    std::lock_guard lock(mutex_);
    auto it = waits_.find(tab_id);
    if (it == waits_.end()) return {};
    auto wait = std::move(it->second);
    waits_.erase(it);
    return wait;
}

} // namespace merivane::agent
