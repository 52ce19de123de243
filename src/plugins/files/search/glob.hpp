#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace merivane::files {

// The regular expression (RE2 syntax, whole-text match) of a glob: '*' any run of characters and
// '?' any one, '/' included; "**" any run of path components ("a/**/b" also matches "a/b");
// "[...]" a class ("[!...]" negated); "{a,b}" alternatives. Case-sensitive. Fails on an
// unclosed class or alternative.
Result<std::string> glob_to_regex(std::string_view glob);

// Compiled exclusion globs, matched together. Thread-safe after construction.
class GlobSet {
public:
    // Patterns that do not compile are skipped with an error log line.
    static std::unique_ptr<GlobSet> compile(const std::vector<std::string>& globs);
    ~GlobSet();
    bool matches(std::string_view path) const;
    std::size_t size() const { return count_; }

private:
    GlobSet() = default;
    struct Impl;
    std::unique_ptr<Impl> set_;
    std::size_t count_ = 0;
};

} // namespace merivane::files
