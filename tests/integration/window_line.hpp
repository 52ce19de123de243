#pragma once

#include <chrono>
#include <optional>
#include <regex>
#include <string>

namespace merivane::testing {

// The parts of a "window <label> http://127.0.0.1:<port>/<page>?token=<token>" line.
struct WindowLine {
    std::string label;
    unsigned short port = 0;
    std::string page;
    std::string token;
};

inline std::optional<WindowLine> parse_window_line(const std::string& line) {
    static const std::regex re(R"(^window (\S+) http://127\.0\.0\.1:(\d+)/(\S*)\?token=([0-9A-Za-z_-]+)$)");
    std::smatch m;
    if (!std::regex_match(line, m, re)) return std::nullopt;
    return WindowLine{m[1], static_cast<unsigned short>(std::stoi(m[2])), m[3], m[4]};
}

// The first window line of a started program, read line by line, each within `per_line`; none
// when the program ends or falls silent first.
template <typename Child>
std::optional<WindowLine> first_window_line(Child& child, std::chrono::milliseconds per_line) {
    while (auto line = child.read_line(per_line))
        if (line->starts_with("window ")) return parse_window_line(*line);
    return std::nullopt;
}

} // namespace merivane::testing
