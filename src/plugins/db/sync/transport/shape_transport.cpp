/*
 * Fetches one shape response over HTTP and turns it into shape messages or a classified error.
 * sync_backend_config checks the settings and makes the transport that shape_stream_fetch needs.
 * The fetch builds the URL, sends it through SyncHttpClient, decodes the body to UTF-8 and parses
 * it, and then either maps the status to an error kind or reads the elements as messages. Its
 * failures pass through one step that removes the access token from the message.
 */
#include "plugins/db/sync/transport/shape_transport.hpp"

#include <algorithm>
#include <ctime>
#include <limits>

#include "support/json/peer_json.hpp"
#include "support/url/url.hpp"
#include "support/json/utf8.hpp"
#include "support/ascii.hpp"

namespace merivane::db {
namespace {

constexpr const char* kRedacted = "[redacted]";

bool visible_ascii(std::string_view value) {
    for (unsigned char c : value)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return false;
    return true;
}

// A header holding control characters or bytes beyond ASCII is treated as absent, so such a value
// is not carried into the response headers.
std::optional<std::string> text_header(const http::Response& response, std::string_view name) {
    auto value = response.header(name);
    if (!value || !visible_ascii(*value)) return std::nullopt;
    return value;
}

constexpr std::uint32_t kReplacement = 0xFFFD;


// Turns UTF-16 into UTF-8 without failing: whatever cannot be decoded becomes U+FFFD.
std::string decode_utf16(std::string_view bytes, bool little) {
    std::string out;
    std::size_t i = 0;
    auto unit = [&](std::size_t at) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(bytes[at]);
        const auto b = static_cast<unsigned char>(bytes[at + 1]);
        return little ? (a | (b << 8)) : ((a << 8) | b);
    };
    // The bound leaves two bytes for unit, which reads at and at + 1 without a check of its own.
    while (i + 1 < bytes.size()) {
        std::uint32_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
            const std::uint32_t low = unit(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 2;
                // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D <<
                // 10) + 0x200 = 0x1F600.
                wire::utf8::encode(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        // A high surrogate without its partner is replaced alone. The unit after it has not been
        // consumed and is read in the next round, so D800 0041 gives U+FFFD and then "A".
        wire::utf8::encode(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
    }
    // An odd byte left at the end becomes one replacement character.
    if (i < bytes.size()) wire::utf8::encode(out, kReplacement);
    return out;
}

// Reads the charset in lower case without its quotes: from Text/Plain; charset="UTF-8"; x=1 it
// takes utf-8.
std::optional<std::string> charset_of(const std::optional<std::string>& content_type) {
    if (!content_type) return std::nullopt;
    const auto lower = ascii::lower(*content_type);
    const auto at = lower.find("charset=");
    if (at == std::string::npos) return std::nullopt;
    auto value = lower.substr(at + 8);
    value = value.substr(0, value.find(';'));
    value = std::string(ascii::trim(value));
    // The size test keeps a lone quote mark from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

// Searches within the header, so "application/json; charset=utf-8" counts, while
// "application/problem+json" does not.
bool json_content(const std::optional<std::string>& content_type) {
    return content_type && visible_ascii(*content_type) && ascii::lower(*content_type).find("application/json") != std::string::npos;
}

// An empty body becomes null, and a body that is not JSON, or fails to parse as such, becomes a
// JSON string. Error bodies can thus be passed on whatever their form.
Json body_value(const std::string& text, const std::optional<std::string>& content_type) {
    if (text.empty()) return nullptr;
    if (json_content(content_type)) {
        if (auto parsed = wire::parse_peer_json(text)) return std::move(*parsed);
    }
    return text;
}

// The value with its object keys in byte order at every depth, its contents moved.
Json sorted_in_place(Json&& value) {
    // Array elements keep their places; only object members inside them are reordered.
    if (value.is_array()) {
        for (auto& item : value) item = sorted_in_place(std::move(item));
        return std::move(value);
    }
    if (!value.is_object()) return std::move(value);
    auto& items = value.get_ref<Json::object_t&>();
    // Sorts pointers because the members' keys are const and the pairs cannot be swapped. The
    // pointers hold as long as items is not resized, so values are moved out only after sorting.
    std::vector<Json::object_t::value_type*> order;
    order.reserve(items.size());
    for (auto& item : items) order.push_back(&item);
    std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    Json out = Json::object();
    auto& sorted = out.get_ref<Json::object_t&>();
    sorted.reserve(items.size());
    // The keys are unique already: appended without a search.
    for (auto* item : order) sorted.Container::emplace_back(item->first, sorted_in_place(std::move(item->second)));
    return out;
}

} // namespace

// Keeps the order of the elements. One element the reader refuses fails the whole list, so a
// partial set of messages is not returned.
Result<std::vector<ElectricShapeMessage>> read_shape_messages_in_place(std::vector<Json> elements) {
    std::vector<ElectricShapeMessage> out;
    out.reserve(elements.size());
    for (auto& element : elements) {
        // The usual form, read by moving its parts: an object whose headers (if any) are an object
        // and whose key and value are absent or not null. Any other goes through the reader.
        const auto headers = element.is_object() ? element.find("headers") : element.end();
        const auto key = element.is_object() ? element.find("key") : element.end();
        const auto value = element.is_object() ? element.find("value") : element.end();
        // The object test comes first, so for any other kind of element the iterators are not
        // dereferenced.
        if (!element.is_object() || (headers != element.end() && !headers->is_object()) ||
            (key != element.end() && key->is_null()) || (value != element.end() && value->is_null())) {
            out.push_back(TRY(read_electric_shape_message(element)));
            continue;
        }
        ElectricShapeMessage message;
        if (headers != element.end()) message.headers = sorted_in_place(std::move(*headers));
        if (key != element.end()) message.key = sorted_in_place(std::move(*key));
        if (value != element.end()) message.value = sorted_in_place(std::move(*value));
        out.push_back(std::move(message));
    }
    return out;
}

// The client's limits replace those of the request. The connect timeout is only ever lowered: with
// a 10 second limit, 30 becomes 10 and 5 stays 5. Redirects are not followed, so
// shape_stream_fetch sees a 3xx status and ends it as Terminal.
http::HttpResult<http::Response> SyncHttpClient::send(http::Request request) const {
    request.timeout = timeout_;
    request.connect_timeout = std::min(request.connect_timeout, timeout_);
    request.max_body = kSyncMaxBody;
    request.follow_redirects = false;
    return http::send(request);
}

Result<std::shared_ptr<DbSyncHttpClient>> build_sync_http_client(std::chrono::seconds timeout) {
    return std::shared_ptr<DbSyncHttpClient>(std::make_shared<SyncHttpClient>(timeout));
}

std::string_view sync_transport_error_kind_text(SyncTransportError::Kind kind) {
    switch (kind) {
    case SyncTransportError::Kind::MustRefetch: return "must_refetch";
    case SyncTransportError::Kind::Unauthorized: return "unauthorized";
    case SyncTransportError::Kind::Retryable: return "retryable";
    case SyncTransportError::Kind::Terminal: return "terminal";
    }
    // Reached only for a value outside the enumerators.
    return "terminal";
}

std::string redact_secret(std::string text, std::string_view secret) {
    // An empty secret would match at every position and the loop would not end.
    if (secret.empty()) return text;
    // The search goes on after the inserted marker, so a secret that is itself part of
    // "[redacted]", such as "act", is not found in it again.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + std::string_view(kRedacted).size()))
        text.replace(at, secret.size(), kRedacted);
    return text;
}

// The endpoints "shape" and "/shape" give the same URL, provided base_url has no trailing slash,
// which sync_backend_config sees to. With offset 5 and live set, "?offset=5&live=true" follows.
std::string shape_request_url(const std::string& base_url, const ShapeFetchRequest& request) {
    std::string url = !request.endpoint.empty() && request.endpoint.front() == '/' ? base_url + request.endpoint
                                                                                      : base_url + "/" + request.endpoint;
    std::vector<std::pair<std::string, std::string>> query;
    if (request.offset) query.emplace_back("offset", *request.offset);
    if (request.handle) query.emplace_back("handle", *request.handle);
    if (request.cursor) query.emplace_back("cursor", *request.cursor);
    if (request.live) query.emplace_back("live", "true");
    if (!query.empty()) url += "?" + http::form_encode(query);
    return url;
}

// Reads the header as whole seconds or as an HTTP date, and gives nothing when it is neither.
// "120" becomes 120000; "-5" is not a number here and matches no date form.
std::optional<std::uint64_t> retry_after_value_ms(std::string_view raw, std::chrono::system_clock::time_point now) {
    if (!visible_ascii(raw)) return std::nullopt;
    const std::string value(ascii::trim(raw));
    std::string_view digits = value;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
        std::uint64_t seconds = 0;
        constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
        for (char c : digits) {
            const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
            // Tested before the multiplication, because unsigned overflow would wrap round to a
            // short wait. Too large a number is held at the maximum.
            if (seconds > (kMax - d) / 10) return kMax;
            seconds = seconds * 10 + d;
        }
        // The step to milliseconds can overflow as well, so it is capped in the same way.
        return seconds > kMax / 1000 ? kMax : seconds * 1000;
    }
    // The three date forms HTTP knows: the current fixed form, the older one with a full weekday
    // and two-digit year, and the asctime form.
    static const char* const kFormats[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"};
    for (const char* format : kFormats) {
        std::tm tm{};
        const char* end = strptime(value.c_str(), format, &tm);
        // The format must use up the whole text; a date with anything after it is not accepted.
        if (!end || *end != '\0') continue;
        // timegm reads the fields as UTC; mktime would shift the result by the local time zone.
        const auto at = std::chrono::system_clock::from_time_t(timegm(&tm));
        // A date already past means no wait, which differs from no usable header at all.
        if (at <= now) return 0;
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count());
    }
    return std::nullopt;
}

std::optional<std::uint64_t> retry_after_ms(const http::Response& response) {
    auto value = response.header("retry-after");
    if (!value) return std::nullopt;
    return retry_after_value_ms(*value, std::chrono::system_clock::now());
}

ShapeResponseHeaders shape_response_headers(const http::Response& response) {
    ShapeResponseHeaders headers;
    headers.retry_after_ms = retry_after_ms(response);
    headers.handle = text_header(response, "electric-handle");
    headers.offset = text_header(response, "electric-offset");
    headers.cursor = text_header(response, "electric-cursor");
    headers.schema = text_header(response, "electric-schema");
    auto up = response.header("electric-up-to-date");
    // A missing header counts as not up to date, as does any value other than "true" in upper or
    // lower case.
    headers.up_to_date = up && up->size() == 4 && ascii::lower(*up) == "true";
    return headers;
}

// The first of the three keys that is present decides. {"error": "x"} gives "x", while {"message":
// "", "error": "x"} gives the default text, because the search stops at message.
std::string sync_error_body_message(const Json& body, std::string_view default_text) {
    if (body.is_object()) {
        for (const char* key : {"message", "error", "detail"}) {
            auto it = body.find(key);
            if (it == body.end()) continue;
            if (it->is_string() && !ascii::trim(it->get_ref<const std::string&>()).empty()) return it->get<std::string>();
            break;
        }
    }
    return std::string(default_text);
}

// Maps a status outside 2xx to an error kind, with the text from the body where there is one. The
// server's wait time is kept only for the retryable kinds: 408, 429 and 5xx.
SyncTransportError sync_http_error_kind(long status, const Json& body, std::optional<std::uint64_t> retry_after) {
    using K = SyncTransportError::Kind;
    auto make = [&](K kind, std::string_view text, bool retry) {
        return SyncTransportError{kind, sync_error_body_message(body, text), retry ? retry_after : std::nullopt};
    };
    switch (status) {
    case 400: return make(K::Terminal, "Invalid request", false);
    case 401: return make(K::Unauthorized, "Unauthorized", false);
    case 403: return make(K::Terminal, "Forbidden", false);
    case 404: return make(K::Terminal, "Not found", false);
    case 408: return make(K::Retryable, "Request timeout", true);
    // shape_stream_fetch handles 409 itself as MustRefetch before it calls this, so Terminal
    // applies to other callers.
    case 409: return make(K::Terminal, "Conflict", false);
    case 429: return make(K::Retryable, "Rate limited", true);
    default: break;
    }
    if (status >= 500 && status <= 599) return make(K::Retryable, "Server error", true);
    return make(K::Terminal, "HTTP error", false);
}

// Classifies failures that brought no response. A refused request or an oversized body would fail
// the same way again, so both are Terminal; the rest may be retried.
SyncTransportError sync_transport_error_from_http(const http::Failure& failure) {
    using K = SyncTransportError::Kind;
    const std::string text = failure.error.render();
    switch (failure.kind) {
    case http::ErrorKind::invalid_request: return {K::Terminal, text, std::nullopt};
    case http::ErrorKind::too_large:
        return {K::Terminal, "Invalid shape response: body exceeds " + std::to_string(kSyncMaxBody) + " bytes", std::nullopt};
    default: return {K::Retryable, text, std::nullopt};
    }
}

// A byte order mark wins over the charset in the header and is removed from the text: FF FE 41 00
// decodes to "A" whatever content_type says.
std::string decode_body_text(const std::string& bytes, const std::optional<std::string>& content_type) {
    std::string_view view = bytes;
    if (view.starts_with("\xEF\xBB\xBF")) return wire::utf8::lossy(view.substr(3));
    if (view.starts_with("\xFF\xFE")) return decode_utf16(view.substr(2), true);
    if (view.starts_with("\xFE\xFF")) return decode_utf16(view.substr(2), false);
    const auto charset = charset_of(content_type);
    if (charset == "utf-16le") return decode_utf16(view, true);
    // Without a byte order mark, plain "utf-16" is read as big-endian.
    if (charset == "utf-16be" || charset == "utf-16") return decode_utf16(view, false);
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii") {
        std::string out;
        // Each byte is taken as the code point of the same value, so E9 becomes U+00E9, two bytes
        // in UTF-8.
        for (unsigned char c : view) wire::utf8::encode(out, c);
        return out;
    }
    // A missing or unlisted charset is read as UTF-8, with invalid bytes replaced.
    return wire::utf8::lossy(view);
}

ShapeFetchResult shape_stream_fetch(const SyncHttpTransport& transport, const ShapeFetchRequest& request) {
    using K = SyncTransportError::Kind;
    ShapeFetchResult result{request.shape_key, SyncTransportError{}};
    // Every failure below must leave through this lambda, since the error text may quote the
    // request or the server's body and with it the token.
    auto failed = [&](SyncTransportError error) {
        error.message = redact_secret(std::move(error.message), transport.access_token);
        result.outcome = std::move(error);
        return result;
    };
    http::Request http_request;
    http_request.url = shape_request_url(transport.base_url, request);
    http_request.headers.emplace_back("authorization", "Bearer " + transport.access_token);
    auto sent = transport.client->send(std::move(http_request));
    if (!sent) return failed(sync_transport_error_from_http(sent.error()));

    const auto headers = shape_response_headers(*sent);
    const auto content_type = sent->header("content-type");
    const std::string text = decode_body_text(sent->body, content_type);
    // Checked before parsing, because body_value hides a parse failure by returning the text. Here
    // a JSON body beyond the bounds ends as Terminal with its reason.
    if (sent->status >= 200 && sent->status <= 299 && json_content(content_type))
        if (auto bounded = wire::check_peer_json_bounds(text); !bounded)
            return failed({K::Terminal, "Invalid shape response: " + bounded.error().render(), std::nullopt});
    Json body = body_value(text, content_type);
    // Has to come before the general status test, which would turn 409 into Terminal and so lose
    // the signal to fetch the shape afresh.
    if (sent->status == 409)
        return failed({K::MustRefetch, sync_error_body_message(body, "Shape offset is no longer valid"), std::nullopt});
    if (sent->status < 200 || sent->status > 299) return failed(sync_http_error_kind(sent->status, body, headers.retry_after_ms));

    ShapeStreamResponse response;
    response.headers = headers;
    std::vector<Json> elements;
    // An array gives one message per element and a single value gives one message. An empty body
    // or a JSON null gives none, yet the result is still a success that carries the headers.
    if (body.is_array()) {
        elements = std::move(body.get_ref<Json::array_t&>());
    } else if (!body.is_null()) {
        elements.push_back(std::move(body));
    }
    auto messages = read_shape_messages_in_place(std::move(elements));
    if (!messages) return failed({K::Terminal, "Invalid shape response: " + messages.error().render(), std::nullopt});
    response.messages = std::move(*messages);
    result.outcome = std::move(response);
    return result;
}

// Checks the token, then the URL, then the client, and the first problem found is the one
// reported.
Result<SyncHttpTransport> sync_backend_config(const std::shared_ptr<DbSyncHttpClient>& client, std::string_view base_url,
                                              const std::optional<std::string>& access_token) {
    if (!access_token || ascii::trim(*access_token).empty()) return fail("sync auth token is not configured");
    // Trailing slashes are removed so that joining an endpoint gives a single slash. A base made
    // only of slashes ends up empty and counts as not configured.
    std::string base(ascii::trim(base_url));
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) return fail("backend URL is not configured");
    auto parsed = url::parse(base);
    if (!parsed) return fail("backend URL is invalid");
    if (parsed->scheme != "https") return fail("backend URL must use HTTPS, except local loopback URLs in debug builds");
    // The cast gives null for a null client as well as for another kind of client, so both end in
    // the error below.
    auto typed = std::dynamic_pointer_cast<const SyncHttpClient>(std::shared_ptr<const DbSyncHttpClient>(client));
    if (!typed) return fail("sync HTTP transport is unavailable: no sync HTTP client was built");
    return SyncHttpTransport{std::move(base), *access_token, std::move(typed)};
}

} // namespace merivane::db
