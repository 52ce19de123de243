/*
 * Sorts addresses by the lowercased text before their first colon, and sends links meant for other
 * programs back to the asking frame as a script that assigns location.href.
 */
#include "plugins/browser/external_protocol.hpp"

#include "support/log.hpp"
#include "support/ascii.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

namespace merivane::browser {

namespace {

// Schemes the browser handles itself.
constexpr std::array<std::string_view, 14> kBrowserOwnSchemes = {
    "ws",   "wss",    "blob",     "data",       "file",       "http",             "about",
    "https", "chrome", "devtools", "filesystem", "javascript", "chrome-extension", "chrome-untrusted"};

// `colon` must be the position find() gave: "MAILTO:x" with colon 6 yields "mailto".
std::string lowered_scheme_of(std::string_view url, std::size_t colon) {
    return ascii::lower(url.substr(0, colon));
}

} // namespace

bool is_external_protocol_url(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    const auto scheme = lowered_scheme_of(url, colon);
    return std::ranges::find(kBrowserOwnSchemes, scheme) == kBrowserOwnSchemes.end();
}

bool may_open_as_new_tab(std::string_view url) {
    // Matched whole and with exact case; "about:" with anything else falls through to the scheme
    // test and is refused.
    if (url == "about:blank") return true;
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    const auto scheme = lowered_scheme_of(url, colon);
    return scheme == "http" || scheme == "https";
}

void external_protocol(platform::engine::Ref<platform::engine::Frame> frame, std::string_view url) {
    if (!frame) {
        log::warn("external_protocol: no source frame, '{}' dropped", url);
        return;
    }
    std::string literal;
    try {
        // Dumping as JSON adds the quotes and escapes, so a"b becomes "a\"b" and the address stays
        // one string literal in the script. Invalid UTF-8 makes dump() throw, which drops the
        // link.
        literal = nlohmann::json(std::string(url)).dump();
    } catch (const nlohmann::json::exception&) {
        log::warn("external_protocol: '{}' is not encodable, dropped", url);
        return;
    }
    frame->execute_java_script("location.href = " + literal + ";", "", 0);
}

} // namespace merivane::browser
