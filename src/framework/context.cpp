#include "framework/context.hpp"

#include <charconv>

namespace merivane::framework {

namespace {

bool is_ident_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A numeric part: digits only, no leading zero unless it is "0", fits in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones of a pre-release
// may not have leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
    if (s.empty())
        return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        const std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
        if (part.empty())
            return false;
        for (char c : part)
            if (!is_ident_char(c))
                return false;
        if (numeric_rule && all_digits(part) && part.size() > 1 && part[0] == '0')
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

} // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        const std::string_view build = core.substr(plus + 1);
        if (!valid_identifiers(build, false))
            return std::nullopt;
        v.build = std::string(build);
        core = core.substr(0, plus);
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        const std::string_view pre = core.substr(dash + 1);
        if (!valid_identifiers(pre, true))
            return std::nullopt;
        v.pre = std::string(pre);
        core = core.substr(0, dash);
    }
    const auto dot1 = core.find('.');
    if (dot1 == std::string_view::npos)
        return std::nullopt;
    const auto dot2 = core.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos)
        return std::nullopt;
    const auto major = parse_number(core.substr(0, dot1));
    const auto minor = parse_number(core.substr(dot1 + 1, dot2 - dot1 - 1));
    const auto patch = parse_number(core.substr(dot2 + 1));
    if (!major || !minor || !patch)
        return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

} // namespace merivane::framework
