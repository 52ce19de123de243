#include "testing/log_capture.hpp"

#include <mutex>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace merivane::testing {

struct LogCapture::Loggers {
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
    std::shared_ptr<spdlog::logger> previous;
};

LogCapture::LogCapture()
    : loggers_(std::make_unique<Loggers>(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256), spdlog::default_logger())) {
    auto logger = std::make_shared<spdlog::logger>("capture", loggers_->sink);
    logger->set_pattern("%l %v");
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

// The program's log calls take spdlog's raw default logger: a thread that read it while this
// capture was installed may still be inside its call, so the capture's logger is never freed.
LogCapture::~LogCapture() {
    static std::mutex mutex;
    static auto* retired = new std::vector<std::shared_ptr<spdlog::logger>>();
    {
        std::lock_guard lock(mutex);
        retired->push_back(spdlog::default_logger());
    }
    spdlog::set_default_logger(loggers_->previous);
}

bool LogCapture::contains(std::string_view text) const {
    for (const auto& line : loggers_->sink->last_formatted())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::size_t LogCapture::count(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& line : loggers_->sink->last_formatted())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

} // namespace merivane::testing
