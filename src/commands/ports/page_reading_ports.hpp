#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "types/error.hpp"
#include "commands/ports/port_members.hpp"

namespace merivane::commands::ports {

// Provided by the browser area: what the agent's page reading asks of the tab store. Callable from
// any thread but the main thread; `read_tab_source` and the load wait block, and both check it.
struct AgentPageReading {
    static constexpr std::string_view port_name = "AgentPageReading";

    // A canvas tab as reading sees it: live (it has its browser), needing a tab (suspended or not
    // in the store), closing (or a tab kept for downloads), or still being created.
    enum class TabState { live, needs_tab, closing, being_created };
    enum class LoadOutcome { finished, failed };
    struct PageSource {
        std::string html;
        std::optional<std::string> url; // the main frame's address when the engine reports one
    };
    // The first real main-frame load of a tab, waited for at most the given time; nothing when the
    // time ran out or the waiter was closed (cancelled, replaced, its tab closed).
    using LoadWait = std::function<std::optional<LoadOutcome>(std::chrono::milliseconds limit)>;

    // Looks the tab up; changes nothing.
    std::function<TabState(const std::string& tab_id)> tab_state;
    // The tab's main-frame HTML, or {500 + kind, text} (the engine is given 5 s).
    std::function<Result<PageSource>(const std::string& tab_id)> read_tab_source;
    // A waiter for the tab's load, registered before the tab exists; one registered before for the
    // same id is closed.
    std::function<LoadWait(const std::string& tab_id)> register_load_waiter;
    std::function<void(const std::string& tab_id)> remove_load_waiter;
    // A hidden agent-read tab of the profile and optional context loading `url`; 502 "The browser is
    // shutting down" when the store refuses it.
    std::function<Result<>(const std::string& tab_id, const std::string& url,
                                                    const std::string& profile_id,
                                                    const std::optional<std::string>& context_id)>
        create_read_tab;
    // Closes the tab as "close_browser_tab" does.
    std::function<void(const std::string& tab_id)> close_tab;
    // Runs a script in the tab's main frame; nothing comes back. The messenger tab runs it only while
    // its main frame is on the origin the tab was created with; otherwise, and without such a tab,
    // the script is dropped with a warning.
    std::function<void(const std::string& tab_id, std::string script, std::string label)> execute_script_in_tab;
};
MERIVANE_PORT_MEMBERS(AgentPageReading, tab_state, read_tab_source, register_load_waiter, remove_load_waiter, create_read_tab, close_tab, execute_script_in_tab)

} // namespace merivane::commands::ports
