#pragma once

#include <cstdint>
#include <expected>

#include "plugins/browser/scripts/telegram.hpp"
#include "types/error.hpp"

namespace merivane::browser {
class TabService;
}

namespace merivane::browser::telegram {

// Runs a request's script in the messenger tab's main frame, only while that frame is on the
// origin the tab was created with; otherwise (no tab, no frame, another origin) it is dropped with a
// warning. Any thread: the run happens on the main thread.
void run_in_messenger_tab(TabService& service, BridgeScript script);

// Why a tab script was not run, in the kind's order.
enum class TabScriptError : std::uint8_t { ParseInput = 0, BrowserEntry = 1 };
inline constexpr std::string_view kBrowserEntryMissing = "Failed to get browser entry";
// 400 "Failed to parse input script type" or 500 "Failed to get browser entry".
Error tab_script_error(TabScriptError kind);

// The body of "execute_browser_script": builds the request's call and runs it in the messenger tab.
// Fails when the call cannot be built, or when there is no browser to hold the tab (the engine did
// not start or has ended). A browser without the messenger tab drops the call with a warning.
Result<> execute_messenger_request(TabService* service,
                                                              const types::args::ScriptInputs& input);

} // namespace merivane::browser::telegram
