#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "commands/install.hpp"
#include "commands/ports/page_reading_ports.hpp"
#include "plugins/agent/tools/page_extraction.hpp"

namespace merivane::agent {

// Page reading through the browser area's port. A reading tab's load waiter is registered before
// the tab is asked for, so that a fast load cannot end unheard; it is removed when the browser
// refuses the tab or the wait runs out.
class PortedPageBrowser final : public AgentPageBrowser {
public:
    explicit PortedPageBrowser(commands::PortRef<commands::ports::AgentPageReading> port) : port_(std::move(port)) {}

    CanvasTabState tab_state(const std::string& app_id) override;
    AgentResult<PageHtml> read_tab_source(const std::string& tab_id) override;
    bool create_read_tab(const std::string& tab_id, const CanvasAppRef& app) override;
    PageLoadOutcome wait_for_load(const std::string& tab_id, std::chrono::milliseconds limit) override;
    void close_read_tab(const std::string& tab_id) override;
    void execute_script_in_tab(const std::string& tab_id, const std::string& script, const std::string& address) override;

private:
    commands::ports::AgentPageReading::LoadWait take_wait(const std::string& tab_id);

    commands::PortRef<commands::ports::AgentPageReading> port_;
    std::mutex mutex_;
    std::map<std::string, commands::ports::AgentPageReading::LoadWait> waits_; // the reading tabs' load waiters
};

} // namespace merivane::agent
