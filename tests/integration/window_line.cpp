/*
 * Splits the line announcing a window into its label, port, page and token, and returns nothing
 * for a line of another form.
 */
#include "integration/window_line.hpp"

#include "testing/regex.hpp"

namespace merivane::testing {

std::optional<WindowLine> parse_window_line(const std::string& line) {
    static const Regex re(R"(^window (\S+) http://127\.0\.0\.1:(\d+)/(\S*)\?token=([0-9A-Za-z_-]+)$)");
    RegexGroups m;
    if (!regex_match(line, m, re)) return std::nullopt;
    return WindowLine{m[1], static_cast<unsigned short>(std::stoi(m[2])), m[3], m[4]};
}

} // namespace merivane::testing
