#pragma once

namespace merivane::commands {
class Install;
}

namespace merivane::browser {

// The browser's services beside the tabs: the bodies of the download, password, site-permission
// and extension commands, the BrowserServices port (downloads, exit drain), the start tasks on the
// main thread and the hosts that reach the pages through the application the start step received.
void install_services(commands::Install& in);

} // namespace merivane::browser
