#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "plugins/db/state/db_state.hpp"
#include "plugins/db/sync/shape/shape_response.hpp"
#include "plugins/db/sync/shape/shape_state.hpp"
#include "support/http/http.hpp"

// The HTTP side of the shape streams. Blocking: blocking-pool threads only.
namespace merivane::db {

// The one sync HTTP client: the total time-out of every request and the body limit.
class SyncHttpClient final : public DbSyncHttpClient {
public:
    explicit SyncHttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}
    std::chrono::milliseconds timeout() const { return timeout_; }
    http::HttpResult<http::Response> send(http::Request request) const;

private:
    std::chrono::milliseconds timeout_;
};

Result<std::shared_ptr<DbSyncHttpClient>> build_sync_http_client(std::chrono::seconds timeout);

struct SyncHttpTransport {
    std::string base_url;
    std::string access_token;
    std::shared_ptr<const SyncHttpClient> client;
};

struct SyncTransportError {
    enum class Kind { MustRefetch, Unauthorized, Retryable, Terminal };
    Kind kind = Kind::Terminal;
    std::string message;
    std::optional<std::uint64_t> retry_after_ms;
};
std::string_view sync_transport_error_kind_text(SyncTransportError::Kind kind);

struct ShapeFetchResult {
    std::string shape_key;
    std::variant<ShapeStreamResponse, SyncTransportError> outcome;
};

inline constexpr std::uint64_t kSyncMaxBody = 64ull * 1024 * 1024;

// One shape request; texts that quote the server have the access token redacted.
ShapeFetchResult shape_stream_fetch(const SyncHttpTransport& transport, const ShapeFetchRequest& request);
// The messages of a response body's elements, as read_electric_shape_message reads each (object
// keys in byte order at every depth), the usual form by moving its parts instead of copying them.
Result<std::vector<ElectricShapeMessage>> read_shape_messages_in_place(std::vector<Json> elements);
// The URL (with its query) of one shape request.
std::string shape_request_url(const std::string& base_url, const ShapeFetchRequest& request);
ShapeResponseHeaders shape_response_headers(const http::Response& response);
std::optional<std::uint64_t> retry_after_ms(const http::Response& response);
// Retry-after of a header text, against `now`.
std::optional<std::uint64_t> retry_after_value_ms(std::string_view value, std::chrono::system_clock::time_point now);
SyncTransportError sync_http_error_kind(long status, const Json& body, std::optional<std::uint64_t> retry_after);
std::string sync_error_body_message(const Json& body, std::string_view default_text);
SyncTransportError sync_transport_error_from_http(const http::Failure& failure);
// The body text decoded by its charset or byte-order mark; malformed bytes become U+FFFD.
std::string decode_body_text(const std::string& bytes, const std::optional<std::string>& content_type);
// `text` with every occurrence of a non-empty `secret` replaced by "[redacted]".
std::string redact_secret(std::string text, std::string_view secret);

// The transport of a tick: the checked base URL and token with the shared client.
Result<SyncHttpTransport> sync_backend_config(const std::shared_ptr<DbSyncHttpClient>& client, std::string_view base_url,
                                              const std::optional<std::string>& access_token);

} // namespace merivane::db
