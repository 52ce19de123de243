#pragma once

#include <string_view>
#include <utility>

#include <fmt/core.h>

// Log calls of an area, written to the default spdlog logger exactly as spdlog::info and its
// siblings write them (same level check, same formatting, same error handler). The arguments are
// type-erased at the call, so each distinct argument list costs a small call here instead of one
// more instantiation of the logger's formatting path.
namespace merivane::log {

enum class Level { trace, debug, info, warn, error };

// A message taken as it is (spdlog's one-argument form: braces are not placeholders).
void write(Level level, std::string_view text);
// A message formatted from `format` and `args`, once the logger takes the level.
void write(Level level, fmt::string_view format, fmt::format_args args);
// Whether the logger takes `level` (spdlog::should_log).
bool enabled(Level level);

template <class... A>
void at(Level level, fmt::format_string<A...> format, A&&... args) {
    write(level, format, fmt::make_format_args(args...));
}

inline void trace(std::string_view text) { write(Level::trace, text); }
inline void debug(std::string_view text) { write(Level::debug, text); }
inline void info(std::string_view text) { write(Level::info, text); }
inline void warn(std::string_view text) { write(Level::warn, text); }
inline void error(std::string_view text) { write(Level::error, text); }

template <class... A>
void trace(fmt::format_string<A...> format, A&&... args) {
    write(Level::trace, format, fmt::make_format_args(args...));
}
template <class... A>
void debug(fmt::format_string<A...> format, A&&... args) {
    write(Level::debug, format, fmt::make_format_args(args...));
}
template <class... A>
void info(fmt::format_string<A...> format, A&&... args) {
    write(Level::info, format, fmt::make_format_args(args...));
}
template <class... A>
void warn(fmt::format_string<A...> format, A&&... args) {
    write(Level::warn, format, fmt::make_format_args(args...));
}
template <class... A>
void error(fmt::format_string<A...> format, A&&... args) {
    write(Level::error, format, fmt::make_format_args(args...));
}

} // namespace merivane::log
