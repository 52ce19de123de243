#include "support/log.hpp"

#include <spdlog/spdlog.h>

namespace merivane::log {

// A format and its erased arguments, formatted into spdlog's own buffer: a bad format reaches the
// logger's error handler as it does through spdlog's variadic calls.
struct LogMessage {
    fmt::string_view format;
    fmt::format_args args;
};

} // namespace merivane::log

template <>
struct fmt::formatter<merivane::log::LogMessage> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    auto format(const merivane::log::LogMessage& message, fmt::format_context& ctx) const {
        return fmt::vformat_to(ctx.out(), message.format, message.args);
    }
};

namespace merivane::log {

namespace {

spdlog::level::level_enum spdlog_level(Level level) {
    switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    }
    return spdlog::level::err;
}

} // namespace

bool enabled(Level level) { return spdlog::should_log(spdlog_level(level)); }

void write(Level level, std::string_view text) {
    spdlog::default_logger_raw()->log(spdlog_level(level), spdlog::string_view_t(text.data(), text.size()));
}

void write(Level level, fmt::string_view format, fmt::format_args args) {
    spdlog::default_logger_raw()->log(spdlog_level(level), "{}", LogMessage{format, args});
}

} // namespace merivane::log
