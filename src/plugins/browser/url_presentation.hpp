#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "types/browser/browser_events.hpp"

// The display form of a web address: the security display of its origin, and its path, query and
// fragment as they stand and as a person reads them. Pure functions, any thread.
namespace merivane::browser {

// Nothing for a text that is no URL or whose scheme is not http or https.
std::optional<types::events::BrowserUrlPresentation> present_browser_url(std::string_view url);

// One URL part percent-decoded for reading (escaped spaces, separators and delimiters stay).
std::string decode_url_part(std::string_view part);

types::events::EventAddressChangeData address_change_payload(std::string id, std::string new_url);
types::events::EventPopupHeaderData popup_header_payload(std::string parent_id, bool active,
                                                         std::optional<std::string> url,
                                                         std::optional<std::string> title,
                                                         std::optional<std::string> favicon_path);

} // namespace merivane::browser
