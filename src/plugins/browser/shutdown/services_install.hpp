#pragma once

namespace merivane::commands {
class Install;
}

namespace merivane::browser {

// The browser's services beside the tabs: the bodies of the download, password, site-permission
// and extension commands, the BrowserServices port (downloads, exit drain), and the password and
// extension states, made with their hosts whole; the hosts reach the pages through the
// application the start step receives.
void install_services(commands::Install& in);

} // namespace merivane::browser
