#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json.hpp"
#include "types/browser/browser_events.hpp"
#include "types/notifications/notifications_events.hpp"

namespace merivane::platform::registry {
class Registry;
}

namespace merivane::app {

// The program's own URL scheme.
inline constexpr std::string_view app_url_scheme = "merivane";

// Which context an opened address belongs to; written tagged by "type".
struct LinkContext {
    enum class Kind { Auto, Id };
    Kind kind = Kind::Auto;
    std::string context_id; // Kind::Id only

    bool operator==(const LinkContext&) const = default;
};
Json link_context_json(const LinkContext& context);

// A web address (or an open link of the program's scheme) to show as a browser tab.
struct OpenAddressLink {
    std::string address;
    std::optional<LinkContext> context;
    bool operator==(const OpenAddressLink&) const = default;
};
// "merivane://exit": ends the program.
struct ExitLink {
    bool operator==(const ExitLink&) const = default;
};
// A notification route link of the program's scheme.
struct NotificationRouteLink {
    types::events::NotificationRoute route;
    bool operator==(const NotificationRouteLink& other) const;
};

using LaunchLink = std::variant<OpenAddressLink, ExitLink, NotificationRouteLink>;

// Reduces an argument list to at most one link (the notification hub's reading): the first
// argument that is one, unless a later notification route replaces a choice that is not one.
// "http"/"https" addresses are taken whole; of the program's scheme, host "exit" (any case) is
// the exit link, "open?url=<address>[&context=auto|<id>]" an open link and
// "notification?..." a route. Anything else is skipped.
std::optional<LaunchLink> parse_link_args(const std::vector<std::string>& args);
std::optional<LaunchLink> parse_link(std::string_view arg);

bool is_exit_link(const std::optional<LaunchLink>& link);

// The running executable's path, as a link registration names it; nothing when it cannot be
// resolved or is not UTF-8 (logged).
std::optional<std::string> registrable_executable();

// Registers the running executable as the handler of `scheme` links in the current user's
// registry `hive` (rewritten at every start). Failures are logged.
void register_url_scheme(platform::registry::Registry& hive, std::string_view scheme);
// The same with a given executable path.
void register_url_scheme(platform::registry::Registry& hive, std::string_view scheme, const std::string& exe);

} // namespace merivane::app
