#include "monitoring/log_integration.hpp"

#include <spdlog/details/null_mutex.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "monitoring/crash_event.hpp"
#include "monitoring/crash_reporter.hpp"
#include "monitoring/monitor.hpp"

namespace merivane::monitoring {

namespace {

constexpr std::string_view kPanicTarget = "panic";

// Thread-safe without the sink's own lock (capturing is), so that a record logged while an event
// is captured cannot deadlock on it; a record logged from inside a capture is not captured again.
class CrashReportSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    CrashReportSink(std::shared_ptr<spdlog::logger> wrapped, std::weak_ptr<Monitor> monitor)
        : wrapped_(std::move(wrapped)), monitor_(std::move(monitor)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // Per thread: whether this thread is inside a capture (the sink is the process logger's).
        static thread_local bool capturing = false;
        if (capturing) return;
        std::string_view target(msg.logger_name.data(), msg.logger_name.size());
        if (crash_report_log_filter(msg.level, target, *wrapped_) != LogDecision::report) return;
        auto monitor = monitor_.lock();
        auto client = monitor ? monitor->client() : nullptr;
        if (!client) return;
        capturing = true;
        Json event = new_event("error");
        event["logger"] = std::string(target);
        event["exception"] = Json{{"values", Json::array({Json{{"type", std::string(target)},
                                                               {"value", std::string(msg.payload.data(), msg.payload.size())}}})}};
        client->capture_event(std::move(event));
        capturing = false;
    }
    void flush_() override {}

private:
    std::shared_ptr<spdlog::logger> wrapped_; // the logger whose level filter decides
    std::weak_ptr<Monitor> monitor_;
};

} // namespace

LogDecision crash_report_log_filter(spdlog::level::level_enum level, std::string_view target,
                                    const spdlog::logger& wrapped) {
    if (level != spdlog::level::err) return LogDecision::ignore;
    if (target == kPanicTarget) return LogDecision::ignore;
    return wrapped.should_log(level) ? LogDecision::report : LogDecision::ignore;
}

std::shared_ptr<spdlog::logger> crash_reporter_log_integration(std::shared_ptr<spdlog::logger> logger,
                                                               std::weak_ptr<Monitor> monitor) {
    auto sinks = logger->sinks();
    auto wrapped = std::make_shared<spdlog::logger>(logger->name(), sinks.begin(), sinks.end());
    wrapped->set_level(logger->level());
    wrapped->flush_on(logger->flush_level());
    wrapped->sinks().push_back(std::make_shared<CrashReportSink>(logger, std::move(monitor)));
    return wrapped;
}

} // namespace merivane::monitoring
