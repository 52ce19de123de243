#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace merivane::testing {

// The parts of a "window <label> http://127.0.0.1:<port>/<page>?token=<token>" line.
struct WindowLine {
    std::string label;
    unsigned short port = 0;
    std::string page;
    std::string token;
};

std::optional<WindowLine> parse_window_line(const std::string& line);

// The first window line of a started program, read line by line, each within `per_line`; none
// when the program ends or falls silent first.
template <typename Child>
std::optional<WindowLine> first_window_line(Child& child, std::chrono::milliseconds per_line) {
    while (auto line = child.read_line(per_line))
        if (line->starts_with("window ")) return parse_window_line(*line);
    return std::nullopt;
}

} // namespace merivane::testing
