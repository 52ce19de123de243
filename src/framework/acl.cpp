#include "framework/acl.hpp"

#include <fmt/format.h>

namespace merivane::framework {

namespace {

// Parses the bracket expression that starts at text[open] ('['). On success returns the index
// just past its closing ']'. A ']' directly after "[" or "[!" is a member, not the end.
Result<std::size_t> scan_class(std::string_view text, std::size_t open) {
    std::size_t i = open + 1;
    if (i < text.size() && text[i] == '!')
        ++i;
    const std::size_t first = i;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ']' && i != first)
            return i + 1;
        if (i + 2 < text.size() && text[i + 1] == '-' && text[i + 2] != ']') {
            if (static_cast<unsigned char>(text[i + 2]) < static_cast<unsigned char>(c))
                return fail(fmt::format("invalid label pattern at position {}: reversed range in character class", i));
            i += 3;
            continue;
        }
        ++i;
    }
    return fail(fmt::format("invalid label pattern at position {}: unclosed character class", open));
}

// Whether c is a member of the already validated bracket expression text[open, end).
bool class_contains(std::string_view text, std::size_t open, std::size_t end, char c) {
    std::size_t i = open + 1;
    bool negated = false;
    if (text[i] == '!') {
        negated = true;
        ++i;
    }
    const std::size_t last = end - 1; // the closing ']'
    bool found = false;
    while (i < last) {
        const auto lo = static_cast<unsigned char>(text[i]);
        if (i + 2 < last && text[i + 1] == '-') {
            const auto hi = static_cast<unsigned char>(text[i + 2]);
            const auto u = static_cast<unsigned char>(c);
            found = found || (u >= lo && u <= hi);
            i += 3;
        } else {
            found = found || static_cast<unsigned char>(c) == lo;
            ++i;
        }
    }
    return found != negated;
}

} // namespace

Result<LabelPattern> LabelPattern::compile(std::string text) {
    const std::string_view view = text;
    for (std::size_t i = 0; i < view.size(); ++i) {
        if (view[i] == '[') {
            i = TRY(scan_class(view, i)) - 1;
        } else if (view[i] == '*') {
            // Labels have no separators, so "**" means what "*" does; three in a row is a typo.
            if (i + 2 < view.size() && view[i + 1] == '*' && view[i + 2] == '*')
                return fail(fmt::format("invalid label pattern at position {}: more than two consecutive '*'", i));
        }
    }
    return LabelPattern(std::move(text));
}

bool LabelPattern::matches(std::string_view label) const {
    const std::string_view pat = text_;
    // Iterative glob with single-star backtracking: on a mismatch, retry from the last '*'
    // with it absorbing one more character. Linear in practice, never exponential.
    std::size_t p = 0, l = 0;
    std::size_t star_p = std::string_view::npos, star_l = 0;
    while (l < label.size()) {
        if (p < pat.size()) {
            const char c = pat[p];
            if (c == '*') {
                while (p < pat.size() && pat[p] == '*')
                    ++p;
                star_p = p;
                star_l = l;
                continue;
            }
            if (c == '?') {
                ++p;
                ++l;
                continue;
            }
            if (c == '[') {
                const std::size_t end = MUST(scan_class(pat, p)); // validated by compile()
                if (class_contains(pat, p, end, label[l])) {
                    p = end;
                    ++l;
                    continue;
                }
            } else if (c == label[l]) {
                ++p;
                ++l;
                continue;
            }
        }
        if (star_p == std::string_view::npos)
            return false;
        p = star_p;
        l = ++star_l;
    }
    while (p < pat.size() && pat[p] == '*')
        ++p;
    return p == pat.size();
}

} // namespace merivane::framework
