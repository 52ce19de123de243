/*
 * Splits a web address into a display origin and a tail, and puts the result into event payloads.
 * present_browser_url builds the tail twice, encoded and readable, with decode_url_part doing the
 * decoding, and both payload functions call it on the address they carry.
 */
#include "plugins/browser/url_presentation.hpp"

#include "support/url/display.hpp"
#include "support/url/url.hpp"

namespace merivane::browser {

std::string decode_url_part(std::string_view part) { return url::uridecode_normal(part); }

std::optional<types::events::BrowserUrlPresentation> present_browser_url(std::string_view address) {
    const auto parsed = url::parse(address);
    if (!parsed) return std::nullopt;
    if (parsed->scheme != "http" && parsed->scheme != "https") return std::nullopt;
    auto origin = url::security_display_origin(parsed->origin());
    // An origin with no display form gives no presentation at all, not one with an empty origin.
    if (origin.empty()) return std::nullopt;

    const auto path = parsed->path_string();
    // Both tails start from the same path: "/caf%C3%A9" stays so in encoded_tail and becomes
    // "/café" in readable_tail.
    types::events::BrowserUrlPresentation out{.origin = std::move(origin),
                                              .encoded_tail = path,
                                              .readable_tail = decode_url_part(path)};
    // Each part is decoded on its own, so an escaped '?' or '#' cannot move a boundary.
    const auto append = [&out](char mark, const std::optional<std::string>& part) {
        // Only an unset part is left out; one that is set but empty still adds its mark to both
        // tails.
        if (!part) return;
        out.encoded_tail += mark;
        out.encoded_tail += *part;
        out.readable_tail += mark;
        out.readable_tail += decode_url_part(*part);
    };
    append('?', parsed->query);
    append('#', parsed->fragment);
    return out;
}

types::events::EventAddressChangeData address_change_payload(std::string id, std::string new_url) {
    // The presentation must be made before new_url is moved into the result, since it reads that
    // string.
    auto presentation = present_browser_url(new_url);
    return {.id = std::move(id), .new_url = std::move(new_url), .presentation = std::move(presentation)};
}

types::events::EventPopupHeaderData popup_header_payload(std::string parent_id, bool active,
                                                         std::optional<std::string> url,
                                                         std::optional<std::string> title,
                                                         std::optional<std::string> favicon_path) {
    // A popup without an address gets no presentation, the same as one whose address cannot be
    // shown.
    auto presentation = url ? present_browser_url(*url) : std::nullopt;
    return {.parent_id = std::move(parent_id),
            .active = active,
            .url = std::move(url),
            .title = std::move(title),
            .favicon_path = std::move(favicon_path),
            .presentation = std::move(presentation)};
}

} // namespace merivane::browser
