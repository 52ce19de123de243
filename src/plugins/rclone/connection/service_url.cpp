/*
 * Turns a URL text into a normalised https service URL, or an error that names the caller's label.
 * The text is first cleaned the way WHATWG parsers do, then its scheme is judged by hand, and only
 * then does libcurl's URL parser split the rest. The result is put together again from the parts,
 * so equal URLs written differently come out alike.
 */
#include <memory>

#include <fmt/format.h>

#include "plugins/rclone/connection/rclone_connection.hpp"
#include "support/http/curl_library.hpp"
#include "support/ascii.hpp"

namespace merivane::rclone {
namespace {

using CurlUrl = std::unique_ptr<CURLU, decltype(http::CurlLibrary::url_cleanup)>;

// Copies the part and frees libcurl's string with its own function. Nothing means the part is
// absent or could not be read.
std::optional<std::string> url_part(const http::CurlLibrary& lib, CURLU* h, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (lib.url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string text(out);
    lib.free(out);
    return text;
}

// WHATWG parsing strips leading and trailing C0 controls and spaces and removes tabs and line
// breaks anywhere.
std::string whatwg_preprocess(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    std::string out;
    for (char c : text.substr(begin, end - begin))
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

} // namespace

Result<ServiceUrl> parse_service_url(std::string_view raw, std::string_view label) {
    const std::string text = whatwg_preprocess(raw);
    auto invalid = [&](std::string reason) -> Result<ServiceUrl> {
        return fail(Error::wrap(fmt::format("{} URL is invalid", label), Error(std::move(reason))));
    };
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return invalid("relative URL without a base");
    const std::string scheme = ascii::lower(text.substr(0, colon));
    for (char c : scheme)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return invalid("relative URL without a base");
    // A scheme must begin with a letter, so "1a:" counts as relative. The index is valid because
    // an empty scheme was refused above.
    if (!(scheme[0] >= 'a' && scheme[0] <= 'z')) return invalid("relative URL without a base");

    // Another scheme is refused before its syntax matters.
    if (scheme != "https") return fail(fmt::format("{} URL must use HTTPS", label));
    auto not_service = [&] { return fail(fmt::format("{} URL is not a valid service URL", label)); };
    // "https:host" is refused here; a backslash is let through to libcurl's parser, which has the
    // final say.
    if (text.size() <= colon + 1 || (text[colon + 1] != '/' && text[colon + 1] != '\\')) return not_service();

    const http::CurlLibrary& lib = *TRY(http::curl_library());
    CurlUrl h(lib.url(), lib.url_cleanup);
    if (!h) return invalid("out of memory");
    if (auto rc = lib.url_set(h.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
        return invalid(lib.url_strerror(rc));
    // Searches the text itself, so a bare trailing "?" or "#" is refused even though it carries no
    // query or fragment content.
    if (text.find_first_of("?#") != std::string::npos) return not_service();
    auto host = url_part(lib, h.get(), CURLUPART_HOST);
    if (!host || host->empty()) return not_service();
    // An empty user name is tolerated, but a password part is refused even when empty.
    if (url_part(lib, h.get(), CURLUPART_USER).value_or("").size() > 0 || url_part(lib, h.get(), CURLUPART_PASSWORD))
        return not_service();

    ServiceUrl url;
    url.path = url_part(lib, h.get(), CURLUPART_PATH).value_or("/");
    if (url.path.empty()) url.path = "/";
    std::string port;
    if (auto p = url_part(lib, h.get(), CURLUPART_PORT); p && *p != "443") port = ":" + *p;
    // Scheme "HTTPS", host "H", port 443 and path "/a/" become lower-case scheme and host with no
    // port; port 8443 would stay as ":8443". The path keeps its case.
    url.text = "https://" + ascii::lower(*host) + port + url.path;
    return url;
}

} // namespace merivane::rclone
