/*
 * Turns one dump into a fatal crash event, posts it with the dump attached and sorts the result
 * into an outcome the caller can act on. A sender is built first and can serve several dumps; for
 * each, the event is tagged, prepared by the client, serialized and sent. Rejected stands for a
 * failure tied to this dump, RetryLater for one that may pass.
 */
#include "monitoring/minidump_report.hpp"

#include "monitoring/crash_event.hpp"
#include "monitoring/crash_reporter.hpp"
#include "monitoring/minidump.hpp"
#include "support/http/http.hpp"
#include "support/log.hpp"

namespace merivane::monitoring {

namespace {

constexpr std::string_view kUnknownRelease = "merivane@unknown";
constexpr std::string_view kMinidumpAttachment = "event.minidump";
constexpr std::string_view kMinidumpContentType = "application/octet-stream";

std::string_view source_tag(DumpSource source) { return source == DumpSource::wer ? "wer" : "crashpad"; }

// An empty phrase makes status_text give the bare number: 503 reads "503 Service Unavailable", 418
// just "418".
std::string_view reason_phrase(long status) {
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
    }
}

std::string status_text(long status) {
    auto phrase = reason_phrase(status);
    return phrase.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, phrase);
}

double seconds_since_epoch() {
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    return static_cast<double>(micros.count()) / 1e6;
}

} // namespace

// Braces evaluate their members left to right, so the client must stay last: the DSN is read
// through it before it is moved away.
std::optional<ReportSender> build_report_sender(std::shared_ptr<CrashReporter> client) {
    if (!client || !client->enabled()) return std::nullopt;
    return ReportSender{client->dsn().envelope_url(),
                        client->dsn().auth_header(CrashReporter::agent(), seconds_since_epoch()), std::move(client)};
}

// The division drops the remainder: 65,535 bytes get 30 s, 200,000 bytes get 33 s.
std::chrono::milliseconds request_timeout(std::size_t body_size) {
    return std::chrono::seconds(30) + std::chrono::seconds(body_size / 65536);
}

SendOutcome send_minidump_report(const ReportSender& sender, std::string_view name, std::string_view bytes, DumpSource source) {
    auto time = std::chrono::system_clock::now();
    // The event carries the time of the crash, not of the upload, which may come much later;
    // without a usable stamp the current time stands in.
    if (auto stamp = dump_time_stamp(bytes)) time = std::chrono::system_clock::time_point(std::chrono::seconds(*stamp));
    Json event = new_event("fatal", time);
    set_event_tag(event, "source", source_tag(source));
    // Must be set before prepare_event: the Monitor's consent filter keeps an event with this tag
    // whatever the consent, and removes the tag.
    if (source == DumpSource::wer) set_event_tag(event, "own_consent", "");
    // An unreadable version does not stop the report; the reason travels with it as a tag.
    if (auto version = read_exe_version(bytes)) {
        event["release"] = release_for(*version);
    } else {
        log::warn("[crash_dumps] {}: no exe version ({})", name, version.error());
        event["release"] = std::string(kUnknownRelease);
        set_event_tag(event, "dump_version_error", version.error().render());
    }

    auto prepared = sender.client->prepare_event(std::move(event));
    if (!prepared) {
        log::warn("[crash_dumps] {}: event dropped by before_send or sampling", name);
        return SendOutcome::Dropped;
    }
    auto envelope = write_envelope(
        *prepared, EnvelopeAttachment{std::string(name), std::string(kMinidumpAttachment),
                                                  std::string(kMinidumpContentType), bytes});
    if (!envelope) {
        log::warn("[crash_dumps] failed to serialize {}: {}", name, envelope.error());
        // Not RetryLater, so a dump that cannot be serialized is not offered again on later
        // passes.
        return SendOutcome::Rejected;
    }

    http::Request request{.method = "POST", .url = sender.envelope_url};
    request.headers = {{"X-Sentry-Auth", sender.auth_header}, {"Content-Type", "application/x-sentry-envelope"}};
    // Taken from the whole envelope, and before the next line moves it away.
    request.timeout = request_timeout(envelope->size());
    request.body = std::move(*envelope);
    auto response = http::send(request);
    if (!response) {
        log::warn("[crash_dumps] failed to send {}: {}", name, response.error().error);
        return SendOutcome::RetryLater;
    }
    long status = response->status;
    if (status >= 200 && status <= 299) return SendOutcome::Sent;
    // These two answers concern the content sent, so repeating it would not help. Others, 401 and
    // 429 among them, leave the dump for a later pass.
    if (status == 400 || status == 413) {
        log::warn("[crash_dumps] {}: server rejected it with {}", name, status_text(status));
        return SendOutcome::Rejected;
    }
    log::warn("[crash_dumps] {}: server responded {}, will retry", name, status_text(status));
    return SendOutcome::RetryLater;
}

} // namespace merivane::monitoring
