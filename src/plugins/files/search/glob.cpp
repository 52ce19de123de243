/*
 * Turns globs into RE2 expressions and tests a path against the whole set in one pass. The
 * translation is a recursive descent that appends to one shared string and passes back the
 * position where it stopped. The set is filled first, then compiled once, and only then can it be
 * matched.
 */
#include "plugins/files/search/glob.hpp"
#include "support/log.hpp"

#include <re2/re2.h>
#include <re2/set.h>

namespace merivane::files {
namespace {

void append_literal(std::string& out, char c) {
    if (std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
}

// Inside braces it stops on the ',' or '}' without consuming it, so the caller can tell which one
// ended the branch. At the top level both are plain characters.
Result<std::size_t> translate(std::string_view glob, std::size_t i, std::string& out, bool in_alternative) {
    while (i < glob.size()) {
        char c = glob[i];
        if (in_alternative && (c == ',' || c == '}')) return i;
        if (c == '*') {
            bool double_star = i + 1 < glob.size() && glob[i + 1] == '*';
            if (!double_star) {
                out += ".*";
                ++i;
                continue;
            }
            bool at_start = i == 0 || glob[i - 1] == '/';
            bool slash_after = i + 2 < glob.size() && glob[i + 2] == '/';
            bool at_end = i + 2 == glob.size();
            if (at_start && slash_after) {
                out += "(?:.*/)?"; // zero or more whole components
                i += 3;
            } else if (at_start && at_end && i > 0) {
                out += ".*";
                i += 2;
            } else {
                out += ".*";
                i += 2;
            }
            continue;
        }
        if (c == '?') {
            out += ".";
            ++i;
            continue;
        }
        if (c == '[') {
            auto j = i + 1;
            std::string cls = "[";
            if (j < glob.size() && (glob[j] == '!' || glob[j] == '^')) {
                cls += '^';
                ++j;
            }
            if (j < glob.size() && glob[j] == ']') { // a leading ']' is a member
                cls += "\\]";
                ++j;
            }
            while (j < glob.size() && glob[j] != ']') {
                char m = glob[j];
                // These would have a meaning of their own in an RE2 class. '-' passes through, so
                // "[!a-c]" becomes "[^a-c]".
                if (m == '\\' || m == '[' || m == '^') cls.push_back('\\');
                cls.push_back(m);
                ++j;
            }
            if (j >= glob.size()) return fail(fmt::format("unclosed character class in glob '{}'", glob));
            out += cls + "]";
            i = j + 1;
            continue;
        }
        if (c == '{') {
            out += "(?:";
            ++i;
            for (;;) {
                // Each round translates one branch: "{a,b}" becomes "(?:a|b)". Braces may nest, as
                // the call handles an inner '{' itself.
                i = TRY(translate(glob, i, out, true));
                if (i >= glob.size()) return fail(fmt::format("unclosed alternative in glob '{}'", glob));
                if (glob[i] == '}') {
                    out += ")";
                    ++i;
                    break;
                }
                out += "|";
                ++i;
            }
            continue;
        }
        // A backslash makes the next character literal; one at the very end stands for itself.
        if (c == '\\' && i + 1 < glob.size()) {
            append_literal(out, glob[i + 1]);
            i += 2;
            continue;
        }
        append_literal(out, c);
        ++i;
    }
    if (in_alternative) return fail(fmt::format("unclosed alternative in glob '{}'", glob));
    return i;
}

} // namespace

Result<std::string> glob_to_regex(std::string_view glob) {
    // Lets '.' match a newline too, which a file name may contain.
    std::string out = "(?s)";
    TRY(translate(glob, 0, out, false));
    return out;
}

struct GlobSet::Impl {
    // Anchored at both ends, so "*.log" matches "/a/b.log" but "b.log" does not.
    explicit Impl(const RE2::Options& options) : set(options, RE2::ANCHOR_BOTH) {}
    RE2::Set set;
};

GlobSet::~GlobSet() = default;

std::unique_ptr<GlobSet> GlobSet::compile(const std::vector<std::string>& globs) {
    std::unique_ptr<GlobSet> set(new GlobSet());
    RE2::Options options;
    options.set_log_errors(false);
    set->set_ = std::make_unique<Impl>(options);
    for (const auto& glob : globs) {
        auto regex = glob_to_regex(glob);
        std::string error;
        if (!regex) {
            log::error("[file_search] invalid glob pattern {}: {}", glob, regex.error());
            continue;
        }
        // RE2 can still refuse a translated glob, such as the reversed range "[z-a]".
        if (set->set_->set.Add(*regex, &error) < 0) {
            log::error("[file_search] invalid glob pattern {}: {}", glob, error);
            continue;
        }
        ++set->count_;
    }
    // Null stands for "nothing to exclude", so callers must check the pointer before matching.
    if (set->count_ == 0) return nullptr;
    if (!set->set_->set.Compile()) {
        log::error("[file_search] failed to build the exclusion set: out of memory");
        return nullptr;
    }
    return set;
}

bool GlobSet::matches(std::string_view path) const { return set_->set.Match(path, nullptr); }

} // namespace merivane::files
