#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "commands/ports/port_members.hpp"
#include "framework/async_mutex.hpp"
#include "plugins/rclone/cancel_signal.hpp"
#include "support/json/uuid.hpp"
#include "support/json/value_type.hpp"
#include "support/result.hpp"

// Where the signed-in user's remote library lives: fetched from the backend, validated strictly,
// and turned into the inline remote definitions that rclone's calls take as "fs".
namespace merivane::rclone {

// A validated connection. `url` is the normalised service URL (lower-case scheme and host, no
// default port, path at least "/", ending in "/").
struct RcloneConnection {
    std::string type;  // always "seafile"
    std::string url;
    std::string user;
    wire::Uuid library_id;
    std::string library_name;
    bool operator==(const RcloneConnection&) const = default;
};

namespace connection_outcome {
struct Fetched {
    RcloneConnection connection;
};
// Disabled, refused or invalid; already logged; not retried.
struct NotAvailable {};
struct Retryable {
    Error error;
};
struct Interrupted {};
} // namespace connection_outcome
using ConnectionFetchOutcome = std::variant<connection_outcome::Fetched, connection_outcome::NotAvailable,
                                            connection_outcome::Retryable, connection_outcome::Interrupted>;

// What the fetch reads besides the token: the API base URL (production: from the environment,
// trimmed, trailing "/" removed; a failure means the configuration is disabled) and the time limit.
struct ConnectionFetchSettings {
    static constexpr std::string_view host_name = "ConnectionFetchSettings";
    // None by default: the configuration is disabled.
    std::function<Result<std::string>()> api_base_url = []() -> Result<std::string> {
        return fail("API configuration is not available");
    };
    std::chrono::milliseconds timeout{20000};
};
MERIVANE_PORT_MEMBERS(ConnectionFetchSettings, api_base_url, timeout)

// GET "/api/storage/rclone-config" with "Authorization: Bearer <token>" on a thread of `requests`,
// raced against the shutdown signal. Blocking: run it on a blocking-pool thread. The token appears
// in no log line.
ConnectionFetchOutcome fetch_rclone_connection_config(TaskThreads& requests, CancelSlot& shutdown, std::string_view access_token,
                                                      const ConnectionFetchSettings& settings);

// Validates the backend's answer.
Result<RcloneConnection> parse_rclone_connection(std::string_view answer);

// An absolute https URL with a host, no credentials, no query or fragment, "/" after "https:".
// Its normalised text; `label` names it in the errors ("backend API", "rclone connection").
struct ServiceUrl {
    std::string text;  // normalised
    std::string path;  // at least "/"
};
Result<ServiceUrl> parse_service_url(std::string_view text, std::string_view label);

// The remote definition rclone takes as "fs": type, url, user, auth_token, library and _root.
wire::JsonValue rclone_remote_config(const RcloneConnection& connection, std::string_view access_token,
                                     std::string_view root);
// The one way sync work builds remote definitions; production passes rclone_remote_config, tests
// a local folder.
using RemoteConfigFn = std::function<wire::JsonValue(const RcloneConnection& connection, std::string_view access_token,
                                                     std::string_view root)>;

// The same definition as rclone's on-the-fly remote text:
// ":<type>,<key>='<value>',...:<_root>", keys other than type and _root in byte order, every "'"
// in a value doubled. Fails with "invalid rclone backup config" (not an object), "invalid rclone
// backup root" (_root not a string), "invalid rclone backup backend" (type not a string) or
// "invalid rclone backup option" (another value not a string).
Result<std::string> rclone_remote_text(const wire::JsonValue& config);

// Waits for the configuration lock or the shutdown signal, whichever comes first; nothing when
// the signal won (a grant that arrives later is given back at once). Blocking.
std::optional<framework::AsyncMutex::Guard> await_configuration_lock(CancelSlot& shutdown,
                                                                     framework::AsyncMutex& configuration_lock);

} // namespace merivane::rclone
