#pragma once

#include "plugins/browser/scripts/telegram.hpp"

namespace merivane::browser {
class TabService;
}

namespace merivane::browser::telegram {

// Runs a request's script in the messenger tab's main frame, only while that frame is on the
// origin the tab was created with; otherwise (no tab, no frame, another origin) it is dropped with a
// warning. Any thread: the run happens on the UI thread.
void run_in_messenger_tab(TabService& service, BridgeScript script);

// The body of "execute_browser_script": builds the request's call and runs it in the messenger tab.
// False when the call cannot be built.
bool execute_messenger_request(TabService* service, const types::args::ScriptInputs& input);

} // namespace merivane::browser::telegram
