/*
 * Fetches the remote library's settings from the backend, checks them, and turns them into the
 * definition rclone takes, as a JSON object or as one line of text. The fetch builds its endpoint
 * from the API base URL, sends the request on another thread and sorts the result into fetched,
 * not available, retryable or interrupted; the parser decides whether a 2xx body counts. The two
 * definition builders work on their arguments alone. The lock wait stands apart: it blocks until a
 * mutex is granted or shutdown is raised, using a small record shared with both callbacks.
 */
#include "plugins/rclone/connection/rclone_connection.hpp"

#include <unicode/utf8.h>

#include <fmt/format.h>

#include "plugins/rclone/client/rc_client.hpp"
#include "plugins/rclone/connection/connection_response.hpp"
#include "support/secret_text.hpp"
#include "support/http/http.hpp"
#include "support/json/codec_instances.hpp"
#include "support/json/utf8.hpp"
#include "support/log.hpp"

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(rclone::RcloneConnectionResponse)
} // namespace merivane::wire

namespace merivane::rclone {
namespace {

constexpr std::string_view kConfigPath = "/api/storage/rclone-config";

// Decodes whole code points, because the controls U+0080 to U+009F take two bytes in UTF-8 and a
// byte-wise test would confuse them with continuation bytes. U8_NEXT advances i itself, so the
// loop header has no increment.
bool has_control_character(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) continue;  // not UTF-8 here: the JSON reader already refused such text
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

// Texts that must hold a visible, single-line value: the trimmed text, or nothing.
std::optional<std::string> checked_label(std::string_view text) {
    // Tested before trimming, so a control character at either end refuses the text instead of
    // being trimmed off: "lib\n" gives nothing, while " lib " gives "lib".
    if (has_control_character(text)) return std::nullopt;
    std::string trimmed(wire::utf8::trim_white_space(text));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Timeouts, rate limits and server errors may pass, so 408, 429 and 503 are worth another try; 401
// or 404 is not.
bool retryable_status(long status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

} // namespace

// The checks run in a fixed order and the first failure is the one reported. Type and URL are
// trimmed before they are judged, and the result carries the literal "seafile" and the normalised
// URL, not the strings as sent.
Result<RcloneConnection> parse_rclone_connection(std::string_view answer) {
    auto response = wire::read_text<RcloneConnectionResponse>(answer);
    if (!response) return fail(Error::wrap("failed to decode rclone connection config", response.error()));
    if (wire::utf8::trim_white_space(response->type) != "seafile") return fail("unsupported rclone backend type");
    auto user = checked_label(response->user);
    if (!user) return fail("rclone connection user is invalid");
    auto library_id = wire::Uuid::parse(response->library_id);
    if (!library_id) return fail(Error::wrap("rclone connection library ID is invalid", library_id.error()));
    auto library_name = checked_label(response->library_name);
    if (!library_name) return fail("rclone connection library name is invalid");
    const auto url = TRY(parse_service_url(wire::utf8::trim_white_space(response->url), "rclone connection"));
    // The path must already end in "/": "/seafhttp" is refused, "/seafhttp/" passes, and a URL
    // without a path passes because parse_service_url gives it "/".
    if (url.path.empty() || !url.path.ends_with('/')) return fail("rclone connection URL is not a service base URL");
    return RcloneConnection{"seafile", url.text, std::move(*user), *library_id, std::move(*library_name)};
}

ConnectionFetchOutcome fetch_rclone_connection_config(TaskThreads& requests, CancelSlot& shutdown, std::string_view access_token,
                                                      const ConnectionFetchSettings& settings) {
    using namespace connection_outcome;
    // Shared exit for a base URL that is missing or malformed: the error is logged here, since
    // NotAvailable carries none to the caller.
    auto disabled = [](const Error& error) -> ConnectionFetchOutcome {
        log::error("[rclone] connection config is disabled: {}", error);
        return NotAvailable{};
    };
    if (shutdown.raised_now()) return Interrupted{};
    auto base = settings.api_base_url();
    if (!base) return disabled(base.error());
    auto base_url = parse_service_url(*base, "backend API");
    if (!base_url) return disabled(base_url.error());
    // An absolute path replaces the base's path; scheme, host and port stay.
    const auto path_at = base_url->text.find('/', std::string_view("https://").size());
    // The search starts behind the scheme's own slashes, and the normalised text has a path of at
    // least "/", so a slash is expected. With host "h:8443" and path "/v1", path_at is 14 and the
    // first 14 characters are kept.
    if (path_at == std::string::npos) return Retryable{Error("failed to build rclone connection config endpoint")};
    const std::string endpoint = base_url->text.substr(0, path_at) + std::string(kConfigPath);

    // Everything the request needs is owned by the closure: a lost race leaves it running until its
    // time limit, joined when `requests` stops.
    std::function<http::HttpResult<http::Response>()> request =
        [endpoint, token = SecretText(std::string(access_token)), timeout = settings.timeout] {
            http::Request get;
            get.method = "GET";
            get.url = endpoint;
            get.timeout = timeout;
            // A redirect comes back as a plain 3xx status, which ends below as NotAvailable, and
            // the bearer token is not carried on to the redirect's target.
            get.follow_redirects = false;
            get.headers.emplace_back("Authorization", "Bearer " + std::string(token.view()));
            auto answer = http::send(get);
            SecretText(std::move(get.headers.back().second)).wipe();
            return answer;
        };
    // The answer has two layers: the outer one is empty when shutdown won the race, the inner one
    // holds either the HTTP response or the transport error. The outer one must be tested first.
    auto answer = race_with_cancel<http::HttpResult<http::Response>>(requests, shutdown, std::move(request));
    if (!answer) return Interrupted{};
    if (!*answer) return Retryable{Error::wrap("failed to request rclone connection config", answer->error().error)};
    const long status = (*answer)->status;
    if (status >= 200 && status <= 299) {
        auto connection = parse_rclone_connection((*answer)->body);
        // A 2xx answer that fails validation is final, unlike a transport error: it is logged and
        // not offered for retry.
        if (!connection) {
            log::error("[rclone] invalid connection config: {}", connection.error());
            return NotAvailable{};
        }
        return Fetched{std::move(*connection)};
    }
    const auto shown = http_status_text(static_cast<std::uint16_t>(status));
    if (retryable_status(status))
        return Retryable{Error(fmt::format("rclone connection config returned retryable HTTP {}", shown))};
    log::warn("[rclone] connection config rejected with HTTP {}", shown);
    return NotAvailable{};
}

// The library goes in by name; library_id is not part of the definition. The result holds the
// access token in plain text.
wire::JsonValue rclone_remote_config(const RcloneConnection& connection, std::string_view access_token,
                                     std::string_view root) {
    return wire::JsonValue{
        {"type", connection.type},        {"url", connection.url},
        {"user", connection.user},        {"auth_token", std::string(access_token)},
        {"library", connection.library_name}, {"_root", std::string(root)},
    };
}

// Type and _root are checked first because they frame the text, and the remaining keys go between
// them. Type "seafile", library "a'b", user "u" and _root "x" give
// ":seafile,library='a''b',user='u':x". Any auth_token option ends up readable in the result.
Result<std::string> rclone_remote_text(const wire::JsonValue& config) {
    if (!config.is_object()) return fail("invalid rclone backup config");
    const auto root = config.find("_root");
    if (root == config.end() || !root->is_string()) return fail("invalid rclone backup root");
    const auto type = config.find("type");
    if (type == config.end() || !type->is_string()) return fail("invalid rclone backup backend");
    std::string text = ":" + type->get<std::string>();
    // JsonValue objects iterate in ascending key order.
    for (const auto& [key, value] : config.items()) {
        if (key == "type" || key == "_root") continue;
        if (!value.is_string()) return fail("invalid rclone backup option");
        text += "," + key + "='";
        for (char c : value.get_ref<const std::string&>()) {
            text += c;
            // The quote was already appended, so this second one doubles it; a single quote would
            // end the value early.
            if (c == '\'') text += '\'';
        }
        text += "'";
    }
    text += ":" + root->get<std::string>();
    return text;
}

std::optional<framework::AsyncMutex::Guard> await_configuration_lock(CancelSlot& shutdown,
                                                                     framework::AsyncMutex& configuration_lock) {
    if (shutdown.raised_now()) return std::nullopt;
    // Held through a shared pointer because the grant may arrive after this function has returned.
    // The mutex guards the other fields.
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<framework::AsyncMutex::Guard> guard;
        bool abandoned = false;
        bool cancelled = false;
    };
    auto wait = std::make_shared<Wait>();
    configuration_lock.lock_async([wait](framework::AsyncMutex::Guard guard) {
        std::lock_guard lock(wait->mutex);
        if (wait->abandoned) return;  // the guard goes back at once
        wait->guard = std::move(guard);
        wait->done.notify_all();
    });
    // The callback holds only a weak pointer, so it does nothing once the record is gone.
    shutdown.on_raised(
        [weak = std::weak_ptr<Wait>(wait)] {
            if (auto w = weak.lock()) {
                std::lock_guard lock(w->mutex);
                w->cancelled = true;
                w->done.notify_all();
            }
        },
        wait);
    std::unique_lock lock(wait->mutex);
    // The predicate reads the stored flags, so a grant or signal that arrived before this wait is
    // not missed.
    wait->done.wait(lock, [&] { return wait->guard.has_value() || wait->cancelled; });
    // The guard is looked at first: when both the grant and the signal have arrived, the caller
    // gets the lock.
    if (wait->guard) return std::move(wait->guard);
    // Set under the same mutex the grant callback takes, so a grant is either seen above or finds
    // this flag and is released; it cannot be left stored with nobody to use it.
    wait->abandoned = true;
    lock.unlock();
    (void)shutdown.raised_now();
    return std::nullopt;
}

} // namespace merivane::rclone
