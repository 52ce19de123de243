/*
 * Parses a semantic version, writes it back as text and orders two of them. Parsing peels the text
 * from the right, build metadata first and then pre-release, so that what remains must be exactly
 * three numbers; a part that breaks a rule gives nullopt. Comparing splits the stored identifiers
 * again and works on their text, without converting them to integers.
 */
#include "support/semver.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace merivane {
namespace {

bool semver_numeric(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// A lone 0 passes, but 01 does not. from_chars reports a value beyond 64 bits as out of range, so
// 18446744073709551616 gives nullopt and does not wrap.
std::optional<std::uint64_t> semver_number(std::string_view s) {
    if (!semver_numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Empty pieces are kept, so a..b or a trailing dot yields an empty identifier for the callers to
// refuse. The pieces are views into the caller's text.
std::vector<std::string_view> semver_split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

bool semver_identifiers(std::string_view s, bool numeric_rule) {
    for (auto id : semver_split(s, '.')) {
        if (id.empty()) return false;
        if (id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") != std::string_view::npos)
            return false;
        if (numeric_rule && semver_numeric(id) && id.size() > 1 && id[0] == '0') return false;
    }
    return true;
}

int semver_compare_identifiers(std::string_view a, std::string_view b) {
    auto as = semver_split(a, '.'), bs = semver_split(b, '.');
    for (std::size_t i = 0; i < std::min(as.size(), bs.size()); ++i) {
        bool an = semver_numeric(as[i]), bn = semver_numeric(bs[i]);
        if (an && bn) {
            // Without leading zeros the longer number is the larger, so 9 ranks before 10 and
            // numbers too long for 64 bits still compare.
            if (as[i].size() != bs[i].size()) return as[i].size() < bs[i].size() ? -1 : 1;
            if (int c = as[i].compare(bs[i])) return c < 0 ? -1 : 1;
        } else if (an != bn) {
            return an ? -1 : 1;
        } else if (int c = as[i].compare(bs[i])) {
            return c < 0 ? -1 : 1;
        }
    }
    if (as.size() == bs.size()) return 0;
    return as.size() < bs.size() ? -1 : 1;
}

} // namespace

std::string SemVer::text() const {
    auto out = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre.empty()) out += "-" + pre;
    if (!build.empty()) out += "+" + build;
    return out;
}

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    // The plus is looked for first because build metadata may hold a dash: 1.2.3+a-b has no
    // pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (!semver_identifiers(v.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (!semver_identifiers(v.pre, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    auto parts = semver_split(text, '.');
    if (parts.size() != 3) return std::nullopt;
    auto a = semver_number(parts[0]), b = semver_number(parts[1]), c = semver_number(parts[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    // Two empty pre-releases each split into one empty identifier and compare equal, which leaves
    // the decision to the build.
    if (int c = semver_compare_identifiers(a.pre, b.pre)) return c;
    if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
    return semver_compare_identifiers(a.build, b.build);
}

} // namespace merivane
