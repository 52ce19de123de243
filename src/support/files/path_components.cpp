/*
 * Works on paths as text alone, without asking the disk, and turns error numbers into failures and
 * back. Comparisons and the last name go through one split into components, so they agree on what
 * separators and "." mean. parent_of and join_path cut and join the text directly, so "." counts
 * as a name there.
 */
#include "support/files/path_components.hpp"

#include <system_error>

namespace merivane::files {

// The views point into the caller's text, which must outlive them. "/a//./b/" gives "/", "a" and
// "b".
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    if (!path.empty() && path.front() == '/') out.push_back("/");
    std::size_t i = 0;
    while (i < path.size()) {
        auto end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(i, end - i);
        if (!part.empty() && part != ".") out.push_back(part);
        i = end + 1;
    }
    return out;
}

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool has_nul_byte(std::string_view path) { return path.find('\0') != std::string_view::npos; }

bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

bool path_starts_with(std::string_view path, std::string_view ancestor) {
    auto p = path_components(path);
    auto a = path_components(ancestor);
    if (a.size() > p.size()) return false;
    // Whole components are compared, so "/ab" does not start with "/a"; an empty ancestor has none
    // and leads every path.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != p[i]) return false;
    return true;
}

bool parent_of(std::string_view path, std::string& parent) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    // `parent` is left untouched when there is none.
    if (path.empty() || path == "/") return false;
    if (slash == std::string_view::npos) {
        // A single relative name has the empty relative folder as its parent.
        parent.clear();
        return true;
    }
    auto head = path.substr(0, slash);
    while (head.size() > 1 && head.back() == '/') head.remove_suffix(1);
    // For "/a" the slash is at 0 and the head is empty, which means the root.
    parent = head.empty() ? std::string("/") : std::string(head);
    return true;
}

std::string file_name_of(std::string_view path) {
    auto parts = path_components(path);
    // "a/." yields "a", as the split drops the ".".
    if (parts.empty() || parts.back() == "/" || parts.back() == "..") return {};
    return std::string(parts.back());
}

std::string join_path(std::string_view base, std::string_view name) {
    std::string out(base);
    if (out.empty()) return std::string(name);
    if (out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::string system_error_text(int error) { return std::system_category().message(error); }

Error os_error(int error) { return Error::coded(error, system_error_text(error)); }

int errno_of(const Error& failure) { return failure.code().value_or(0); }

} // namespace merivane::files
