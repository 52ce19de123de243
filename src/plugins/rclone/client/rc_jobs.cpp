#include <chrono>
#include <thread>

#include "plugins/rclone/client/rc_client.hpp"
#include "support/json/utf8.hpp"

namespace merivane::rclone {

const ErrorMark kRetryableJobMark{"RetryableJob"};
const ErrorMark kUncleanJobMark{"UncleanJob"};

Error retryable_job_error() { return Error::marked(kRetryableJobMark, Error("rclone job may be retried")); }
Error unclean_job_error() { return Error::marked(kUncleanJobMark, Error("rclone async job cleanup could not be confirmed")); }
bool is_retryable_job(const Error& error) { return error.mark() == &kRetryableJobMark; }
bool is_unclean_job(const Error& error) { return error.mark() == &kUncleanJobMark; }

namespace {

using Clock = std::chrono::steady_clock;

bool same_instance(const AsyncJob& job, const JobStatus& status) { return job.execute_id == status.execute_id; }

// The kind of a job that finished without success.
RcFailureKind classify_failed_job(const RcClient& client, const JobStatus& status) {
    if (status.group.empty()) return RcFailureKind::Attention;
    auto answer = rc_call(client, RcEndpoint::CoreStats, wire::JsonValue{{"group", status.group}, {"short", true}});
    if (!answer || answer->status < 200 || answer->status > 299) return RcFailureKind::Attention;
    auto stats = wire::read_text<JobStats>(answer->body);
    if (!stats) return RcFailureKind::Attention;
    if (stats->fatal_error) return RcFailureKind::Attention;
    if (stats->retry_error) return RcFailureKind::Retryable;
    if (stats->errors != 0) return RcFailureKind::Attention;
    return RcFailureKind::Unexplained;
}

} // namespace

Result<std::optional<AsyncJob>> rc_start_async_job(const RcClient& client, RcEndpoint endpoint,
                                                   const wire::JsonValue& body, CancelSlot& cancel) {
    if (cancel.raised_now()) return std::optional<AsyncJob>{};
    auto answer = rc_call(client, endpoint, body);
    if (!answer || answer->status < 200 || answer->status > 299) return fail(unclean_job_error());
    auto job = wire::read_text<AsyncJob>(answer->body);
    if (!job) return fail(unclean_job_error());
    return std::optional<AsyncJob>(std::move(*job));
}

Result<> stop_rc_job(const RcClient& client, const AsyncJob& job, Clock::time_point until) {
    {
        auto answer = TRY(rc_call(client, RcEndpoint::JobStop, wire::JsonValue{{"jobid", job.jobid}}));
        if (answer.status < 200 || answer.status > 299)
            return fail("rclone RC endpoint job/stop returned HTTP " + http_status_text(answer.status));
        if (auto value = wire::parse_value(answer.body); !value)
            return fail(Error::wrap("failed to decode rclone RC endpoint job/stop", value.error()));
    }
    for (bool first = true;; first = false) {
        if (!first) {
            if (Clock::now() + client.timings().poll_interval >= until)
                return fail("rclone async job did not finish before the stop deadline");
            std::this_thread::sleep_for(client.timings().poll_interval);
        }
        auto status = TRY(rc_job_status(client, job.jobid));
        if (!same_instance(job, status)) return fail("rclone async job belongs to a different process instance");
        if (status.finished) return {};
    }
}

RcJobOutcome stop_rc_job_within_deadline(const RcClient& client, const AsyncJob& job, RcJobOutcome on_success) {
    // On a thread of its own so that it can be abandoned at the deadline; it ends soon after.
    const auto deadline = Clock::now() + client.timings().stop_deadline;
    std::function<Result<>()> work = [client, job, deadline] { return stop_rc_job(client, job, deadline); };
    auto stopped = race_work<Result<>>(client.requests(), std::move(work), nullptr, deadline);
    if (stopped && *stopped) return on_success;
    return job_outcome::Unclean{};
}

RcJobOutcome wait_rc_job(const RcClient& client, const AsyncJob& job, CancelSlot& cancel) {
    auto stop_with = [&](RcJobOutcome outcome) { return stop_rc_job_within_deadline(client, job, std::move(outcome)); };
    for (;;) {
        if (cancel.raised_now()) return stop_with(job_outcome::Cancelled{});
        std::function<Result<JobStatus>()> request = [client, jobid = job.jobid] { return rc_job_status(client, jobid); };
        auto status = race_with_cancel<Result<JobStatus>>(client.requests(), cancel, std::move(request));
        if (!status) return stop_with(job_outcome::Cancelled{});
        if (!*status) return stop_with(job_outcome::Failed{RcFailureKind::Retryable});
        if (!same_instance(job, **status)) return job_outcome::Unclean{};
        if (!(*status)->finished) {
            if (cancel.wait_until(Clock::now() + client.timings().poll_interval))
                return stop_with(job_outcome::Cancelled{});
            continue;
        }
        if ((*status)->success) return job_outcome::Completed{std::move((*status)->output)};
        return job_outcome::Failed{classify_failed_job(client, **status)};
    }
}

Result<bool> run_rc_operation(const RcClient& client, RcEndpoint endpoint, const wire::JsonValue& body,
                              CancelSlot& cancel) {
    auto job = TRY(rc_start_async_job(client, endpoint, body, cancel));
    if (!job) return false;
    auto outcome = wait_rc_job(client, *job, cancel);
    if (std::holds_alternative<job_outcome::Completed>(outcome)) return true;
    if (std::holds_alternative<job_outcome::Cancelled>(outcome)) return false;
    if (auto* failed = std::get_if<job_outcome::Failed>(&outcome)) {
        if (failed->kind == RcFailureKind::Retryable) return fail(retryable_job_error());
        return fail("rclone RC operation requires attention");
    }
    return fail(unclean_job_error());
}

Result<std::optional<ListOutput>> rc_list_recursive(const RcClient& client, const wire::JsonValue& fs,
                                                    const std::string& filters_path, bool unexplained_is_retryable,
                                                    CancelSlot& cancel) {
    if (!wire::utf8::valid(filters_path)) return fail("rclone sync filters path is not valid UTF-8");
    wire::JsonValue body{
        {"fs", fs},
        {"remote", ""},
        {"opt", {{"recurse", true}, {"noModTime", true}, {"noMimeType", true}}},
        {"_filter", {{"FilterFrom", wire::JsonValue::array({filters_path})}}},
        {"_async", true},
    };
    auto job = TRY(rc_start_async_job(client, RcEndpoint::OperationsList, body, cancel));
    if (!job) return std::optional<ListOutput>{};
    auto outcome = wait_rc_job(client, *job, cancel);
    if (std::holds_alternative<job_outcome::Cancelled>(outcome)) return std::optional<ListOutput>{};
    if (std::holds_alternative<job_outcome::Unclean>(outcome)) return fail(unclean_job_error());
    if (auto* failed = std::get_if<job_outcome::Failed>(&outcome)) {
        if (failed->kind == RcFailureKind::Retryable ||
            (failed->kind == RcFailureKind::Unexplained && unexplained_is_retryable))
            return fail(retryable_job_error());
        return fail("rclone recursive listing requires attention");
    }
    auto listing = rclone_list_output_from_json_value(std::get<job_outcome::Completed>(outcome).output);
    if (!listing) return fail(Error::wrap("failed to decode rclone recursive listing", listing.error()));
    return std::optional<ListOutput>(std::move(*listing));
}

Result<RcProbe> rc_probe_path(const RcClient& client, const wire::JsonValue& fs, const std::string& remote,
                              CancelSlot& cancel) {
    wire::JsonValue body{
        {"fs", fs},
        {"remote", remote},
        {"opt", {{"noModTime", true}, {"noMimeType", true}}},
        {"_async", true},
    };
    auto job = TRY(rc_start_async_job(client, RcEndpoint::OperationsStat, body, cancel));
    if (!job) return RcProbe{RcCancelled{}};
    auto outcome = wait_rc_job(client, *job, cancel);
    if (std::holds_alternative<job_outcome::Cancelled>(outcome)) return RcProbe{RcCancelled{}};
    if (std::holds_alternative<job_outcome::Unclean>(outcome)) return fail(unclean_job_error());
    if (auto* failed = std::get_if<job_outcome::Failed>(&outcome)) {
        if (failed->kind == RcFailureKind::Attention) return fail("rclone path probe requires attention");
        return fail(retryable_job_error());
    }
    const auto& output = std::get<job_outcome::Completed>(outcome).output;
    if (!output.is_object() || !output.contains("item")) return fail("failed to decode rclone path probe");
    const auto& item = output.at("item");
    if (item.is_null()) return RcProbe{RcAbsent{}};
    auto entry = rclone_list_item_from_json_value(item);
    if (!entry) return fail(Error::wrap("failed to decode rclone path probe", entry.error()));
    return RcProbe{std::move(*entry)};
}

} // namespace merivane::rclone
