/*
 * Holds checks that work on their arguments alone: a lexical path test, the reading of ids out of
 * result rows, and the doubling of colour digits. The first two report bad input as a failed
 * result; the last accepts any text.
 */
#include "plugins/db/mutations/path_row_checks.hpp"

#include <fmt/format.h>

namespace merivane::db {

Result<> validate_portable_relative_path(std::string_view text, std::string_view field, bool empty_allowed) {
    if (text.empty()) {
        if (empty_allowed) return {};
        return fail(fmt::format("{} must not be empty", field));
    }
    const auto refused = [&] { return fail(fmt::format("{} must be a portable relative path", field)); };
    if (text.find('\0') != std::string_view::npos || text.find('\\') != std::string_view::npos) return refused();
    // Reading front and back needs a non-empty text, which the early return above ensures.
    if (text.front() == '/' || text.back() == '/') return refused();
    std::size_t start = 0;
    // Walks the segments between slashes. For "a//b" the first is "a", then start is 2, where the
    // next slash stands, so the segment is empty and the path is refused.
    while (true) {
        const std::size_t slash = text.find('/', start);
        const std::string_view segment = text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..") return refused();
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return {};
}

Result<std::vector<std::string>> read_cascaded_split_ids(const Rows& rows) {
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) {
        const auto it = row.find("id");
        // One bad row fails the whole call; no partial list is returned.
        if (it == row.end() || !it->is_string()) return fail("canvas split id is invalid");
        ids.push_back(it->get<std::string>());
    }
    return ids;
}

std::string double_color_digits(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        out += c;
        out += c;
    }
    return out;
}

} // namespace merivane::db
