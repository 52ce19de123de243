/*
 * Sends one outbox batch as an authorised JSON POST and turns the outcome into either the body
 * value of a 2xx answer or a typed transport error whose message has been cleared of the access
 * token.
 */
#include "plugins/db/sync/outbox/write_transport.hpp"

#include <cctype>

#include "plugins/db/sync/sync_sql.hpp"
#include "support/json/peer_json.hpp"
#include "support/ascii.hpp"

namespace merivane::db {
namespace {

// Falls back step by step: an empty body is null whatever its content type, and a body labelled
// JSON that does not parse is kept as text instead of failing the call.
Json write_body_value(const http::Response& response) {
    const auto content_type = response.header("content-type");
    const std::string text = decode_body_text(response.body, content_type);
    if (text.empty()) return nullptr;
    if (content_type) {
        // A substring match, so "Application/JSON; charset=utf-8" also counts.
        if (ascii::lower(*content_type).find("application/json") != std::string::npos)
            if (auto parsed = wire::parse_peer_json(text)) return std::move(*parsed);
    }
    return text;
}

} // namespace

std::string sync_write_body(const Json& request) { return json_canonical_text(request); }

std::string sync_write_url(const std::string& base_url) {
    const std::string path = kSyncWritesPath;
    return path.front() == '/' ? base_url + path : base_url + "/" + path;
}

std::variant<Json, SyncTransportError> sync_write_post(const SyncHttpTransport& transport, const Json& request,
                                                       std::string request_body) {
    auto failed = [&](SyncTransportError error) {
        error.message = redact_secret(std::move(error.message), transport.access_token);
        return std::variant<Json, SyncTransportError>(std::move(error));
    };
    http::Request http_request;
    http_request.method = "POST";
    http_request.url = sync_write_url(transport.base_url);
    http_request.headers.emplace_back("authorization", "Bearer " + transport.access_token);
    http_request.headers.emplace_back("content-type", "application/json");
    // An empty string means no prepared body, so the request is serialised here.
    http_request.body = request_body.empty() ? sync_write_body(request) : std::move(request_body);
    auto sent = transport.client->send(std::move(http_request));
    if (!sent) return failed(sync_transport_error_from_http(sent.error()));
    // Read before the status test, as the error is also built from the body.
    Json body = write_body_value(*sent);
    if (sent->status < 200 || sent->status > 299) return failed(sync_http_error_kind(sent->status, body, retry_after_ms(*sent)));
    return std::variant<Json, SyncTransportError>(std::move(body));
}

} // namespace merivane::db
