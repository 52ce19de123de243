/*
 * Attaches one shared sink to four named database loggers and to spdlog's default logger, so a
 * test can count messages by a piece of their text. The constructor also sets the four loggers to
 * debug level; the destructor detaches the sink but leaves that level as it is. The lines have a
 * mutex of their own, because count() reads them from outside the sink.
 */
#include "log_capture.hpp"

#include <algorithm>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "plugins/db/live/live_events.hpp"
#include "plugins/db/state/db_log.hpp"

namespace merivane::db::test {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines;
    std::mutex lines_mutex;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::lock_guard lock(lines_mutex);
        // The payload is a view of spdlog's buffer, so the text is copied before the call ends.
        lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    for (const char* target : {kWorkerLogTarget, kActiveContextLogTarget, kStateLogTarget, kLiveEventsLogTarget}) {
        auto logger = db_logger(target);
        logger->sinks().push_back(sink_);
        logger->set_level(spdlog::level::debug);
        loggers_.push_back(logger);
    }
    spdlog::default_logger()->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
    for (auto& logger : loggers_) std::erase(logger->sinks(), sink_);
    std::erase(spdlog::default_logger()->sinks(), sink_);
}

std::size_t LogCapture::count(const std::string& fragment) {
    std::lock_guard lock(sink_->lines_mutex);
    // A message that holds the fragment twice still counts once.
    return static_cast<std::size_t>(std::count_if(sink_->lines.begin(), sink_->lines.end(), [&](const std::string& l) {
        return l.find(fragment) != std::string::npos;
    }));
}

} // namespace merivane::db::test
