/*
 * Wraps std::regex behind an opaque type and turns its match results into plain vectors of
 * strings. The functions that fill `groups` replace its old contents whether or not they match.
 */
#include "testing/regex.hpp"

#include <regex>

namespace merivane::testing {

struct Regex::Compiled {
    std::regex re;
};

// Compiles from the member `pattern_`, which must stay declared before `compiled_` because members
// are initialised in declaration order.
Regex::Regex(std::string_view pattern)
    : pattern_(pattern), compiled_(std::make_unique<Compiled>(Compiled{std::regex(pattern_)})) {}
// Defined here because destroying the unique_ptr needs the complete Compiled type.
Regex::~Regex() = default;

namespace {

// Copies each group's text, so the result stays valid after the searched text is gone. A group
// that took no part gives an empty string, which keeps later groups at their own index.
RegexGroups groups_of(const std::cmatch& m) {
    RegexGroups groups;
    groups.reserve(m.size());
    for (const auto& group : m) groups.push_back(group.str());
    return groups;
}

} // namespace

bool regex_match(std::string_view text, const Regex& re) {
    return std::regex_match(text.data(), text.data() + text.size(), re.compiled().re);
}

bool regex_match(std::string_view text, RegexGroups& groups, const Regex& re) {
    std::cmatch m;
    const bool matched = std::regex_match(text.data(), text.data() + text.size(), m, re.compiled().re);
    groups = matched ? groups_of(m) : RegexGroups{};
    return matched;
}

bool regex_search(std::string_view text, RegexGroups& groups, const Regex& re) {
    std::cmatch m;
    const bool found = std::regex_search(text.data(), text.data() + text.size(), m, re.compiled().re);
    groups = found ? groups_of(m) : RegexGroups{};
    return found;
}

std::vector<RegexGroups> regex_search_all(std::string_view text, const Regex& re) {
    std::vector<RegexGroups> matches;
    for (std::cregex_iterator it(text.data(), text.data() + text.size(), re.compiled().re), end; it != end; ++it)
        matches.push_back(groups_of(*it));
    return matches;
}

} // namespace merivane::testing
