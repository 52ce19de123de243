/*
 * Decides whether a tab may open an address by parsing it and checking its scheme, and then, for
 * http and https, comparing it with the program's own origins.
 */
#include "plugins/browser/url_policy.hpp"

#include <fmt/format.h>

#include "support/url/local_server.hpp"

namespace merivane::browser {

Result<> check_tab_address(std::string_view address, const std::vector<std::string>& own_origins) {
    auto parsed = url::parse(address);
    if (!parsed) return fail(fmt::format("address is not an absolute URL ({})", parsed.error().message()));
    const auto& scheme = parsed->scheme;
    if (scheme == "about") {
        // The whole serialized address is compared, so "about:config" is refused.
        if (parsed->serialize() == "about:blank") return {};
        return fail("scheme 'about' is refused except about:blank");
    }
    if (scheme == "chrome-extension") return {};
    if (scheme != "http" && scheme != "https") return fail(fmt::format("scheme '{}' is refused", scheme));
    for (const auto& own : own_origins) {
        auto own_parsed = url::parse(own);
        // An entry of own_origins that does not parse is skipped and refuses nothing.
        if (own_parsed && url::reaches_server(*parsed, *own_parsed))
            return fail(fmt::format("scheme '{}' address {} is the program's own page server", scheme, parsed->origin()));
    }
    return {};
}

} // namespace merivane::browser
