#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace merivane::testing {

// An ECMAScript regular expression (std::regex's default grammar), compiled once at construction;
// a bad pattern throws std::regex_error. The matching is compiled in the helper library, so a test
// file that matches text does not instantiate <regex> itself. Neither copied nor moved; matching
// from several threads at once is safe.
class Regex {
public:
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    const std::string& pattern() const { return pattern_; }

    // The compiled form, opaque outside regex.cpp.
    struct Compiled;
    const Compiled& compiled() const { return *compiled_; }

private:
    std::string pattern_;
    std::unique_ptr<Compiled> compiled_;
};

// The text of a match (element 0) and of each of its groups in order; a group that took no part
// in the match is empty.
using RegexGroups = std::vector<std::string>;

// Whether the whole text matches; `groups` receives the match's groups (cleared when none).
bool regex_match(std::string_view text, const Regex& re);
bool regex_match(std::string_view text, RegexGroups& groups, const Regex& re);

// Whether some part of the text matches; `groups` receives the first match's groups.
bool regex_search(std::string_view text, RegexGroups& groups, const Regex& re);

// Every match in the text, left to right and not overlapping (as std::sregex_iterator walks them).
std::vector<RegexGroups> regex_search_all(std::string_view text, const Regex& re);

} // namespace merivane::testing
