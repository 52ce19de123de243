#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace merivane::monitoring {
class CrashReporter;
}

// One minidump delivered as a crash event with the dump attached.
namespace merivane::monitoring {

enum class DumpSource { wer, crashpad };

enum class SendOutcome { Sent, RetryLater, Dropped, Rejected };

// What a pass needs to send: the envelope URL and authentication header of the client's DSN,
// taken once when the pass starts sending.
struct ReportSender {
    std::string envelope_url;
    std::string auth_header;
    std::shared_ptr<CrashReporter> client;
};

// Nothing without a client (or when it is disabled).
std::optional<ReportSender> build_report_sender(std::shared_ptr<CrashReporter> client);

// 30 s plus 1 s per whole 64 KiB of the body.
std::chrono::milliseconds request_timeout(std::size_t body_size);

// Builds the event (fatal, "native", tag "source", and for the system's dumps "own_consent"; the
// release from the dump's exe version, or "merivane@unknown" with tag "dump_version_error"),
// lets the client prepare it, writes the envelope and posts it. 2xx: Sent; 400 and 413:
// Rejected; another status or no answer: RetryLater; dropped by the client: Dropped.
SendOutcome send_minidump_report(const ReportSender& sender, std::string_view name, std::string_view bytes, DumpSource source);

} // namespace merivane::monitoring
