#include "testing/log_capture.hpp"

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

LogCapture::~LogCapture() { spdlog::set_default_logger(loggers_->previous); }

bool LogCapture::contains(std::string_view text) const {
    for (const auto& line : loggers_->sink->last_formatted())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

} // namespace merivane::testing
