#pragma once

#include <string_view>

namespace merivane::framework {

// The script that connects a page to the native side over the loopback transport. It reads the
// window token from the page address (keeping it for later navigations in sessionStorage), opens
// /ipc and offers window.__MERIVANE_IPC__ with invoke(cmd, args) -> Promise, listen(event, fn)
// -> unlisten, and channel(fn) -> id for values sent to a page channel.
std::string_view page_bridge_script();

} // namespace merivane::framework
