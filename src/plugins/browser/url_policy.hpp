#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace merivane::browser {

// Whether a tab may open `address`: absolute http and https addresses, "about:blank" and
// extension pages ("chrome-extension:"), except the program's own page server (`own_origins`,
// "http://127.0.0.1:port") under any spelling that reaches it (url::reaches_server). Anything else
// (file, javascript, data, chrome, devtools, other schemes, addresses that do not parse) fails
// with a text naming the scheme.
Result<> check_tab_address(std::string_view address, const std::vector<std::string>& own_origins);

} // namespace merivane::browser
