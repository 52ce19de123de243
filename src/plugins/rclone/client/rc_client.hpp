#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "plugins/rclone/cancel_signal.hpp"
#include "plugins/rclone/client/rc_address.hpp"
#include "plugins/rclone/client/rc_records.hpp"
#include "plugins/rclone/rclone_records.hpp"
#include "support/secret_text.hpp"
#include "support/task_threads.hpp"
#include "support/json/value_type.hpp"
#include "support/result.hpp"

// The program's only client of an rclone daemon's remote control: POST with a JSON body and Basic
// authentication to 127.0.0.1. Every call blocks (libcurl underneath): run it on a blocking-pool
// thread or a task's own thread, never on an I/O thread. No call logs anything: bodies hold
// access tokens.
namespace merivane::rclone {

enum class RcEndpoint : std::uint8_t {
    FscacheClear,
    OperationsStat,
    OperationsList,
    OperationsMkdir,
    OperationsCopyfile,
    SyncBisync,
    JobStatus,
    JobStop,
    CoreStats,
    CoreQuit,
    CoreVersion,
    CorePid,
    RcNoopauth,
};

// "fscache/clear", "operations/stat", ...: the URL path and the name in every message.
std::string_view rc_endpoint_text(RcEndpoint endpoint);
// The whole exchange: 30 s for job/status, 3 s for every other endpoint.
std::chrono::milliseconds rc_endpoint_timeout(RcEndpoint endpoint);

// The HTTP settings of every remote-control request: no proxy, no redirects, connect within 1 s,
// give up on an answer silent for 5 s, no headers of the program's own.
struct RcHttpClient {
    std::chrono::milliseconds connect_timeout{1000};
    std::chrono::milliseconds stall_timeout{5000};
};
Result<RcHttpClient> build_rc_http_client();

// Pacing of job following; the defaults are the production values, tests shorten them.
struct RcJobTimings {
    std::chrono::milliseconds poll_interval{1000};
    std::chrono::milliseconds stop_deadline{5000};
};

// One handle on one daemon, named by its address and password, and the thread group its bounded
// requests run on (which must outlive the handle and its copies); holds no other state. Copies of
// the password are wiped when the handle goes.
class RcClient {
public:
    // With `http` absent the HTTP client is built here; its build error is returned unchanged.
    static Result<RcClient> create(RcAddress address, SecretText password, TaskThreads& requests,
                                   std::optional<RcHttpClient> http = {}, RcJobTimings timings = {});

    const RcAddress& address() const { return address_; }
    const SecretText& password() const { return password_; }
    const RcHttpClient& http() const { return http_; }
    const RcJobTimings& timings() const { return timings_; }
    TaskThreads& requests() const { return *requests_; }

private:
    RcClient(RcAddress address, SecretText password, TaskThreads& requests, RcHttpClient http, RcJobTimings timings)
        : address_(address), password_(std::move(password)), http_(http), timings_(timings), requests_(&requests) {}
    RcAddress address_;
    SecretText password_;
    RcHttpClient http_;
    RcJobTimings timings_;
    TaskThreads* requests_;
};

// An answer as it came: the status and the body.
struct RcAnswer {
    std::uint16_t status = 0;
    std::string content_type;
    std::string body;
};

// A status with the text of a 2xx body (empty for any other status).
struct RcStatusText {
    std::uint16_t status = 0;
    std::string text;
};

// "<code> <reason phrase>", "<code> <unknown status code>" for a code without one.
std::string http_status_text(std::uint16_t status);

// One request. The body goes out compact with the keys of every object in byte order; without a
// body there is no content type. Fails only when no answer came ("failed to call rclone RC
// endpoint <e>") or the body could not be written ("failed to encode rclone RC endpoint <e>").
Result<RcAnswer> rc_call(const RcClient& client, RcEndpoint endpoint, const std::optional<wire::JsonValue>& body);
Result<RcStatusText> rc_call_with_status(const RcClient& client, RcEndpoint endpoint,
                                         const std::optional<wire::JsonValue>& body);
Result<> rc_clear_fscache(const RcClient& client);
Result<JobStatus> rc_job_status(const RcClient& client, std::uint64_t jobid);

// ---- jobs ----

// Recognised by mark: "rclone job may be retried" and "rclone async job cleanup could not be
// confirmed".
extern const ErrorMark kRetryableJobMark;
extern const ErrorMark kUncleanJobMark;
Error retryable_job_error();
Error unclean_job_error();
bool is_retryable_job(const Error& error);
bool is_unclean_job(const Error& error);

enum class RcFailureKind : std::uint8_t { Retryable, Unexplained, Attention };

namespace job_outcome {
struct Completed {
    wire::JsonValue output;
};
struct Failed {
    RcFailureKind kind = RcFailureKind::Attention;
};
struct Cancelled {};
struct Unclean {};
} // namespace job_outcome
using RcJobOutcome =
    std::variant<job_outcome::Completed, job_outcome::Failed, job_outcome::Cancelled, job_outcome::Unclean>;

// Starts a job (the body holds "_async": true). Nothing when the cancel signal was raised before
// (nothing sent); `UncleanJob` when the start's answer was not a readable job.
Result<std::optional<AsyncJob>> rc_start_async_job(const RcClient& client, RcEndpoint endpoint,
                                                   const wire::JsonValue& body, CancelSlot& cancel);
// Follows a job to its end; stops it on cancel or on a failed status request. Never fails.
RcJobOutcome wait_rc_job(const RcClient& client, const AsyncJob& job, CancelSlot& cancel);
// Asks rclone to stop the job and follows it until it is finished, or fails once `until` has
// passed (checked between status requests, each of which has its time limit).
Result<> stop_rc_job(const RcClient& client, const AsyncJob& job,
                     std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());
// stop_rc_job bounded by the client's stop deadline: `on_success`, or Unclean.
RcJobOutcome stop_rc_job_within_deadline(const RcClient& client, const AsyncJob& job, RcJobOutcome on_success);

// An operation as a job: true completed, false cancelled.
Result<bool> run_rc_operation(const RcClient& client, RcEndpoint endpoint, const wire::JsonValue& body,
                              CancelSlot& cancel);

struct RcCancelled {
    bool operator==(const RcCancelled&) const = default;
};
struct RcAbsent {
    bool operator==(const RcAbsent&) const = default;
};

// operations/list, recursive, through a filters file; nothing when cancelled.
Result<std::optional<ListOutput>> rc_list_recursive(const RcClient& client, const wire::JsonValue& fs,
                                                    const std::string& filters_path, bool unexplained_is_retryable,
                                                    CancelSlot& cancel);
// operations/stat of one path.
using RcProbe = std::variant<ListEntry, RcAbsent, RcCancelled>;
Result<RcProbe> rc_probe_path(const RcClient& client, const wire::JsonValue& fs, const std::string& remote,
                              CancelSlot& cancel);

} // namespace merivane::rclone
