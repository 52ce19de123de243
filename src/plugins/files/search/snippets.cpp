/*
 * Finds where a lowered query occurs in lowered text and cuts the matching stretches out of the
 * original. Matching works on code points, cutting on bytes, and a table of character offsets
 * links the two. The scan stops at the third snippet.
 */
#include "plugins/files/search/snippets.hpp"

#include <algorithm>

#include "support/json/utf8.hpp"

namespace merivane::files {
namespace {

constexpr std::size_t kContext = 20;
constexpr std::size_t kMaxSnippets = 3;

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t c = 0;
        text.remove_prefix(wire::utf8::decode_lossy(text, c));
        out.push_back(c);
    }
    return out;
}

// Byte offset of every character of `text`, plus the end.
std::vector<std::size_t> char_offsets(std::string_view text) {
    std::vector<std::size_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        out.push_back(i);
        char32_t c = 0;
        i += wire::utf8::decode_lossy(text.substr(i), c);
    }
    out.push_back(text.size());
    return out;
}

} // namespace

std::vector<std::string> find_snippets(std::string_view original, std::string_view lower_text,
                                       std::string_view lower_query) {
    std::vector<std::string> snippets;
    if (lower_query.empty() || lower_text.empty()) return snippets;
    auto query = code_points(lower_query);
    auto text = code_points(lower_text);
    if (query.size() > text.size()) return snippets;

    // Z-array over query + separator + text; 0 cannot occur in decoded text positions we match.
    std::vector<char32_t> s;
    s.reserve(query.size() + 1 + text.size());
    s.insert(s.end(), query.begin(), query.end());
    s.push_back(0);
    s.insert(s.end(), text.begin(), text.end());
    std::vector<std::size_t> z(s.size(), 0);
    std::size_t l = 0, r = 0;
    auto offsets = char_offsets(original);
    auto chars = offsets.size() - 1;
    for (std::size_t i = 1; i < s.size(); ++i) {
        // Inside the window [l, r), already known to equal the start of s, the value at i - l
        // carries over, capped at r - i; this keeps the scan linear.
        if (i < r) z[i] = std::min(r - i, z[i - l]);
        while (i + z[i] < s.size() && s[z[i]] == s[i + z[i]]) ++z[i];
        if (i + z[i] > r) l = i, r = i + z[i];
        if (i > query.size() && z[i] >= query.size()) {
            // Drops the query and separator to get the text position: for query "ab" and text
            // "xab", i = 4 gives p = 4 - 2 - 1 = 1.
            std::size_t p = i - query.size() - 1;
            // Lower-casing can change the character count, as with U+0130 becoming two code
            // points, so both ends are clamped to the original's length.
            std::size_t from = std::min(p > kContext ? p - kContext : 0, chars);
            std::size_t to = std::min(p + query.size() + kContext, chars);
            std::string snippet(original.substr(offsets[from], offsets[to] - offsets[from]));
            std::replace(snippet.begin(), snippet.end(), '\n', ' ');
            snippets.push_back(std::move(snippet));
            if (snippets.size() == kMaxSnippets) break;
        }
    }
    return snippets;
}

} // namespace merivane::files
