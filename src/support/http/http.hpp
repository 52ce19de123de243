#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

// The program's HTTP client (libcurl underneath). Blocking: call it from a blocking-pool or worker
// thread, never from an I/O thread. TLS peers are verified against the system's trust store, or
// the bundle named by SSL_CERT_FILE when set.
namespace merivane::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // The whole exchange, and the connection alone.
    std::chrono::milliseconds timeout{30000};
    std::chrono::milliseconds connect_timeout{10000};
    // Bodies beyond this many bytes end the exchange with ErrorKind::too_large.
    std::uint64_t max_body = 64ull * 1024 * 1024;
    bool follow_redirects = false;
    // false: no proxy at all, whatever the environment says (loopback peers).
    bool use_proxy = true;
    // Ends the exchange as ErrorKind::timeout when no byte moves either way for this long (0: no
    // such limit); checked about once a second.
    std::chrono::milliseconds stall_timeout{0};
    // libcurl's receive buffer in bytes (0: its default); larger means fewer callbacks for bulk
    // downloads.
    std::size_t receive_buffer = 0;
};

struct Response {
    long status = 0;
    Headers headers; // names in lower case, in arrival order
    std::string body;

    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

enum class ErrorKind { invalid_request, connect, timeout, tls, too_large, aborted, transfer };

// A failed exchange: no complete response arrived. An HTTP error status is not a failure.
struct Failure {
    ErrorKind kind = ErrorKind::transfer;
    Error error;
};

// A Result whose failure is an exchange's: a dropped one does not compile.
template <class T>
using HttpResult = Result<T, Failure>;

HttpResult<Response> send(const Request& request);

// Streams the body to `on_data` instead of keeping it. `on_start` gets the status and the
// announced length (when there is one) before the first byte; either callback returning false
// ends the exchange as ErrorKind::aborted. The returned response has an empty body.
struct StreamHandlers {
    std::function<bool(long status, std::optional<std::uint64_t> content_length)> on_start;
    std::function<bool(std::string_view chunk)> on_data;
};
HttpResult<Response> send_streaming(const Request& request, const StreamHandlers& handlers);

// Percent-encodes every byte outside the unreserved set (RFC 3986).
std::string url_encode(std::string_view text);
// "a=1&b=2" with both sides percent-encoded, for form bodies and query strings.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

} // namespace merivane::http
