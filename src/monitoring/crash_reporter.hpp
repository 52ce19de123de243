#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "monitoring/dsn.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace merivane::monitoring {

struct CrashReporterOptions {
    std::string dsn;
    std::string release;
    std::string environment;
    std::chrono::milliseconds shutdown_timeout{3000};
    // Runs on every event about to be sent; nothing drops it.
    std::function<std::optional<Json>(Json)> before_send;
    // Filled into events that have none; the host name when empty.
    std::string server_name;
};

// The crash-report client: prepares events (environment, release, server name, its own agent,
// then the before-send step; every event is kept by sampling) and delivers them in envelopes
// from its own thread, in order, with the DSN's authentication header. At most 100 envelopes
// wait; more are dropped. All members are thread-safe; destruction waits for the envelope in
// flight and drops the rest.
class CrashReporter {
public:
    // The client's own name and version, as it identifies itself to the service.
    static std::string_view agent();

    // Fails when the DSN does not parse.
    static Result<std::shared_ptr<CrashReporter>> create(CrashReporterOptions options);
    ~CrashReporter();
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    bool enabled() const { return true; }
    const Dsn& dsn() const { return dsn_; }
    const std::string& release() const { return options_.release; }
    const std::string& environment() const { return options_.environment; }
    std::chrono::milliseconds shutdown_timeout() const { return options_.shutdown_timeout; }

    // Fills the client's fields into the event and runs the before-send step; nothing when dropped.
    std::optional<Json> prepare_event(Json event) const;
    // Prepares the event and queues it for delivery; false when dropped.
    bool capture_event(Json event);
    // Waits until every queued envelope has been delivered or given up; false at the time limit.
    bool flush(std::chrono::milliseconds timeout);

private:
    CrashReporter(Dsn dsn, CrashReporterOptions options);
    void deliver();

    Dsn dsn_;
    CrashReporterOptions options_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    bool sending_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

class Monitor;

// Creates the client with the built-in DSN, release "merivane@<version>", environment
// "release", a 3 s shutdown timeout and the monitor's consent filter, and binds it to the
// monitor. Nothing when the DSN does not parse (then no client exists).
std::shared_ptr<CrashReporter> init_crash_reporter(Monitor& monitor);
// Delivers what the client still holds, waiting at most 3 s. The client is not released: the
// process ends right after.
void close_crash_reporter(const std::shared_ptr<CrashReporter>& client);

// "merivane@<version>"
std::string crash_report_release();

// One line telling whether the crash-report client is on.
void log_crash_reporter_setup(const std::shared_ptr<CrashReporter>& client);

} // namespace merivane::monitoring
