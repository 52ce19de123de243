#include "plugins/rclone/client/rc_client.hpp"

#include <array>

#include <fmt/format.h>

#include "support/http/http.hpp"
#include "support/json/json_value.hpp"
#include "support/json/peer_json.hpp"
#include "support/base64.hpp"

namespace merivane::rclone {
namespace {

constexpr std::array<std::string_view, 13> kRcEndpointTexts{
    "fscache/clear", "operations/stat", "operations/list", "operations/mkdir", "operations/copyfile",
    "sync/bisync",   "job/status",      "job/stop",        "core/stats",       "core/quit",
    "core/version",  "core/pid",        "rc/noopauth",
};



// Overwrites a temporary copy of a secret before it is freed.
void wipe_string(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = '\0';
    s.clear();
}

} // namespace

std::string_view rc_endpoint_text(RcEndpoint endpoint) { return kRcEndpointTexts[static_cast<std::size_t>(endpoint)]; }

std::chrono::milliseconds rc_endpoint_timeout(RcEndpoint endpoint) {
    return endpoint == RcEndpoint::JobStatus ? std::chrono::milliseconds(30000) : std::chrono::milliseconds(3000);
}

Result<RcHttpClient> build_rc_http_client() { return RcHttpClient{}; }

Result<RcClient> RcClient::create(RcAddress address, SecretText password, TaskThreads& requests,
                                  std::optional<RcHttpClient> http, RcJobTimings timings) {
    if (!http) http = TRY(build_rc_http_client());
    return RcClient(address, std::move(password), requests, *http, timings);
}

std::string http_status_text(std::uint16_t status) {
    std::string_view reason;
    switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: reason = "<unknown status code>"; break;
    }
    return fmt::format("{} {}", status, reason);
}

Result<RcAnswer> rc_call(const RcClient& client, RcEndpoint endpoint, const std::optional<wire::JsonValue>& body) {
    const std::string_view name = rc_endpoint_text(endpoint);
    http::Request request;
    request.method = "POST";
    request.url = fmt::format("http://{}/{}", client.address().text(), name);
    request.timeout = rc_endpoint_timeout(endpoint);
    request.connect_timeout = client.http().connect_timeout;
    request.stall_timeout = client.http().stall_timeout;
    request.follow_redirects = false;
    request.use_proxy = false;
    if (body) {
        try {
            // nlohmann::json keeps object keys in byte order; dump() is compact.
            request.body = body->dump();
        } catch (const std::exception& e) {
            return fail(Error::wrap(fmt::format("failed to encode rclone RC endpoint {}", name), Error(e.what())));
        }
        request.headers.emplace_back("content-type", "application/json");
    } else {
        request.headers.emplace_back("content-type", "");  // an empty value keeps libcurl from adding one
    }
    std::string credentials = "merivane:";
    credentials += client.password().view();
    std::string authorization = "Basic " + base64::encode(credentials);
    wipe_string(credentials);
    request.headers.emplace_back("authorization", std::move(authorization));
    auto answer = http::send(request);
    wipe_string(request.headers.back().second);
    wipe_string(request.body);
    if (!answer) return fail(Error::wrap(fmt::format("failed to call rclone RC endpoint {}", name), answer.error().error));
    return RcAnswer{static_cast<std::uint16_t>(answer->status), answer->header("content-type").value_or(""),
                    std::move(answer->body)};
}

namespace {

// Steps shared by every typed call: a 2xx status, then the body's text.
Result<std::string> rc_answer_text(RcEndpoint endpoint, RcAnswer answer) {
    if (answer.status < 200 || answer.status > 299)
        return fail(fmt::format("rclone RC endpoint {} returned HTTP {}", rc_endpoint_text(endpoint),
                                http_status_text(answer.status)));
    if (auto bounded = wire::check_peer_json_bounds(answer.body); !bounded)
        return fail(Error::wrap(fmt::format("failed to decode rclone RC endpoint {}", rc_endpoint_text(endpoint)), bounded.error()));
    return std::move(answer.body);
}

// Any JSON value, dropped.
Result<> rc_value_call(const RcClient& client, RcEndpoint endpoint, const wire::JsonValue& body) {
    auto answer = TRY(rc_call(client, endpoint, body));
    auto text = TRY(rc_answer_text(endpoint, std::move(answer)));
    if (auto value = wire::parse_value(text); !value)
        return fail(Error::wrap(fmt::format("failed to decode rclone RC endpoint {}", rc_endpoint_text(endpoint)),
                                value.error()));
    return {};
}

} // namespace

Result<RcStatusText> rc_call_with_status(const RcClient& client, RcEndpoint endpoint,
                                         const std::optional<wire::JsonValue>& body) {
    auto answer = TRY(rc_call(client, endpoint, body));
    if (answer.status < 200 || answer.status > 299) return RcStatusText{answer.status, {}};
    return RcStatusText{answer.status, std::move(answer.body)};
}

Result<> rc_clear_fscache(const RcClient& client) {
    return rc_value_call(client, RcEndpoint::FscacheClear, wire::JsonValue::object());
}

Result<JobStatus> rc_job_status(const RcClient& client, std::uint64_t jobid) {
    constexpr RcEndpoint endpoint = RcEndpoint::JobStatus;
    auto answer = TRY(rc_call(client, endpoint, wire::JsonValue{{"jobid", jobid}}));
    auto text = TRY(rc_answer_text(endpoint, std::move(answer)));
    auto decode_error = [](Error cause) {
        return fail(Error::wrap("failed to decode rclone RC endpoint job/status", std::move(cause)));
    };
    auto fields = wire::read_text<JobStatusFields>(text);
    if (!fields) return decode_error(fields.error());
    auto value = wire::parse_value(text);
    if (!value) return decode_error(value.error());
    JobStatus status{std::move(fields->execute_id), fields->finished, fields->success, std::move(fields->group), nullptr};
    if (value->is_object())
        if (auto it = value->find("output"); it != value->end()) status.output = std::move(*it);
    return status;
}

} // namespace merivane::rclone
