/*
 * Sends crash events to the service from a background thread. capture_event completes and
 * serialises an event on the caller's thread and queues the envelope; deliver takes envelopes out
 * one by one and posts them. mutex_ guards the queue and the sending_ and stopping_ flags, and
 * changed_ signals changes to them in both directions. The Monitor functions at the end share the
 * client between threads, and init_crash_reporter ties the two together.
 */
#include "monitoring/crash_reporter.hpp"

#include <pthread.h>
#include <unistd.h>

#include "generated/version.hpp"
#include "monitoring/monitor.hpp"
#include "monitoring/crash_event.hpp"
#include "support/http/http.hpp"
#include "support/log.hpp"

namespace merivane::monitoring {

namespace {

// Counts waiting envelopes only; the one being sent has already left the queue.
constexpr std::size_t kMaxQueued = 100;
constexpr std::string_view kEnvironment = "release";

std::string host_name() {
    char name[256] = {};
    // Passing one byte less than the zeroed buffer keeps a terminator at the end even when the
    // name is cut short.
    if (gethostname(name, sizeof(name) - 1) != 0) return {};
    return name;
}

double unix_seconds_now() {
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    return static_cast<double>(micros) / 1e6;
}

} // namespace

std::string_view CrashReporter::agent() {
    // Static storage keeps the returned view valid after the call.
    static const std::string agent = "merivane.native/" + std::string(generated::app_version);
    return agent;
}

Result<std::shared_ptr<CrashReporter>> CrashReporter::create(CrashReporterOptions options) {
    auto dsn = Dsn::parse(options.dsn);
    if (!dsn) return fail(Error::wrap("the crash-report DSN does not parse", dsn.error()));
    // If the host name cannot be read this stays empty, and prepare_event then adds no
    // server_name.
    if (options.server_name.empty()) options.server_name = host_name();
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<CrashReporter>(new CrashReporter(std::move(*dsn), std::move(options)));
}

CrashReporter::CrashReporter(Dsn dsn, CrashReporterOptions options)
    : dsn_(std::move(dsn)), options_(std::move(options)) {
    // Started in the constructor body, when all members are initialised, because deliver uses the
    // mutex, the condition variable and the queue at once.
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "crash-reporter");
        deliver();
    });
}

CrashReporter::~CrashReporter() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that deliver cannot miss the wake-up between testing its condition
        // and going to sleep.
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::optional<Json> CrashReporter::prepare_event(Json event) const {
    if (!event.contains("release") && !options_.release.empty()) event["release"] = options_.release;
    // Replaces an environment the event already has, unlike release and server_name, which only
    // fill a gap.
    if (!options_.environment.empty()) event["environment"] = options_.environment;
    if (!event.contains("server_name") && !options_.server_name.empty()) event["server_name"] = options_.server_name;
    event["sdk"] = Json{{"name", "merivane.native"}, {"version", generated::app_version}};
    // The before-send step comes last and so sees the completed event; an empty result from it
    // drops the event.
    if (!options_.before_send) return event;
    return options_.before_send(std::move(event));
}

bool CrashReporter::capture_event(Json event) {
    auto prepared = prepare_event(std::move(event));
    if (!prepared) return false;
    // Written before the lock is taken, so a large event does not hold up other threads.
    auto envelope = write_envelope(*prepared);
    if (!envelope) {
        log::warn("[monitoring] failed to write a crash-report envelope: {}", envelope.error());
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // When the queue is full the new envelope is the one dropped; those already waiting stay.
        if (stopping_ || queue_.size() >= kMaxQueued) return false;
        queue_.push_back(std::move(*envelope));
    }
    changed_.notify_all();
    return true;
}

bool CrashReporter::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough, as the last envelope may still be on its way; sending_ covers
    // that time.
    return changed_.wait_for(lock, timeout, [this] { return queue_.empty() && !sending_; });
}

void CrashReporter::deliver() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        std::string body = std::move(queue_.front());
        queue_.pop_front();
        sending_ = true;
        // Unlocked during the request so that capture_event can go on queueing. The body was moved
        // out first, and a failed request is not repeated.
        lock.unlock();

        http::Request request{.method = "POST", .url = dsn_.envelope_url()};
        request.headers = {{"X-Sentry-Auth", dsn_.auth_header(agent(), unix_seconds_now())},
                           {"Content-Type", "application/x-sentry-envelope"}};
        request.body = std::move(body);
        auto sent = http::send(request);
        // Logged at debug level only: an error record here would become another event.
        if (!sent) log::debug("[monitoring] failed to deliver a crash report: {}", sent.error().error);
        else if (sent->status < 200 || sent->status > 299)
            log::debug("[monitoring] crash report answered with {}", sent->status);

        lock.lock();
        sending_ = false;
        // Wakes threads in flush. They wait on the same condition variable as deliver, so
        // notify_one could wake the wrong waiter.
        changed_.notify_all();
    }
}

void Monitor::bind(std::shared_ptr<CrashReporter> client) {
    std::lock_guard lock(mutex_);
    client_ = std::move(client);
}

std::shared_ptr<CrashReporter> Monitor::client() const {
    std::lock_guard lock(mutex_);
    // The caller gets its own reference, which keeps the client alive even if bind replaces it
    // meanwhile.
    return client_;
}

std::string crash_report_release() { return "merivane@" + std::string(generated::app_version); }

std::shared_ptr<CrashReporter> init_crash_reporter(Monitor& monitor) {
    auto client = CrashReporter::create({.dsn = builtin_dsn(),
                                         .release = crash_report_release(),
                                         .environment = std::string(kEnvironment),
                                         .shutdown_timeout = std::chrono::seconds(3),
                                         .before_send = monitor.before_send()});
    // The monitor is left unbound in this case.
    if (!client) return nullptr;
    monitor.bind(*client);
    return *client;
}

void close_crash_reporter(const std::shared_ptr<CrashReporter>& client) {
    // Returns at the time limit as well; whether everything was delivered is not reported.
    if (client) client->flush(client->shutdown_timeout());
}

} // namespace merivane::monitoring
