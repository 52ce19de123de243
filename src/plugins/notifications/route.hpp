#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/url/url.hpp"
#include "types/notifications/notifications_events.hpp"

// Notification routes as links of the program's scheme, and the reading of command-line links.
// Link values stay data: a route only ever becomes an event, an open link only an http(s) address.
namespace merivane::notifications {

inline constexpr std::string_view kLinkScheme = "merivane";

// Which context an opened address goes to: automatic, or a context id.
struct ContextChoice {
    bool automatic = false;
    std::string context_id; // when not automatic
    bool operator==(const ContextChoice&) const = default;
};
struct OpenAddress {
    std::string address;
    std::optional<ContextChoice> context;
    bool operator==(const OpenAddress&) const = default;
};
struct ExitRequest {
    bool operator==(const ExitRequest&) const = default;
};
using AppLink = std::variant<types::events::NotificationRoute, OpenAddress, ExitRequest>;

// "merivane://notification?" and the route's query, form-urlencoded.
std::string notification_launch_link(const types::events::NotificationRoute& route);

// application/x-www-form-urlencoded reading and writing.
std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view query);
std::string form_urlencoded_serialize(const std::vector<std::pair<std::string, std::string>>& pairs);

// The first non-empty value of `key` in the URL's query.
std::optional<std::string> query_param(const url::Url& url, std::string_view key);
std::optional<AppLink> open_from(const url::Url& url);
std::optional<types::events::NotificationRoute> from_link(const url::Url& url);
std::optional<AppLink> parse_app_link(std::string_view argument);
// The first link; a later notification route replaces a choice that is not one.
std::optional<AppLink> parse_link_args(const std::vector<std::string>& arguments);

} // namespace merivane::notifications
