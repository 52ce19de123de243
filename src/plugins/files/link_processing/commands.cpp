#include "plugins/files/link_processing/commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/shell/shell_link.hpp"
#include "plugins/files/file_metadata/type_name_cache.hpp"
#include "support/files/path_components.hpp"
#include "plugins/files/text_case.hpp"
#include "support/log.hpp"
#include "support/ascii.hpp"

namespace merivane::files {
namespace {

constexpr int kMaxLinkSteps = 20;
// A shortcut is a few kilobytes; anything far larger is not one.
constexpr std::streamsize kMaxShortcutBytes = 1 << 20;

using types::LinkTargetResult;
using types::TargetType;

LinkTargetResult not_a_link() { return {false, std::nullopt, std::nullopt}; }

bool exists_following(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

TargetType type_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? TargetType::Directory : TargetType::File;
}

std::optional<std::string> canonical(const std::string& path, int& error) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        error = errno;
        return std::nullopt;
    }
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// Canonical when possible, else the path as it is.
std::string simplified(const std::string& path) {
    int error = 0;
    return canonical(path, error).value_or(path);
}

std::optional<LinkTargetResult> build_link_result(const std::string& path) {
    if (!valid_utf8(path)) {
        log::warn("[build_link_result] path: {} has non-UTF-8 characters", lossy_utf8(path));
        return std::nullopt;
    }
    return LinkTargetResult{true, path, type_of(path)};
}

std::optional<LinkTargetResult> resolve_via_local_base_path(const ShellLink& link) {
    if (!link.has_link_info) return std::nullopt;
    if (!link.local_base_path) {
        log::info("[resolve_via_local_base_path] local_base_path is None (possibly a network target)");
        return std::nullopt;
    }
    if (link.local_base_path->empty()) {
        log::warn("[resolve_via_local_base_path] local_base_path is empty");
        return std::nullopt;
    }
    if (!exists_following(*link.local_base_path)) {
        log::warn("[resolve_via_local_base_path] path does not exist: {}", *link.local_base_path);
        return std::nullopt;
    }
    return build_link_result(simplified(*link.local_base_path));
}

std::optional<LinkTargetResult> resolve_via_relative_path(const ShellLink& link, const std::string& path) {
    if (!link.relative_path) {
        log::warn("[resolve_via_relative_path] relative_path is None");
        return std::nullopt;
    }
    if (link.relative_path->empty()) {
        log::warn("[resolve_via_relative_path] relative_path is empty");
        return std::nullopt;
    }
    std::string relative = *link.relative_path;
    for (auto& c : relative)
        if (c == '\\') c = '/';
    std::string parent;
    auto joined = parent_of(path, parent) ? join_path(parent, relative) : relative;
    if (!exists_following(joined)) {
        log::warn("[resolve_via_relative_path] resolved path does not exist: {}", joined);
        return std::nullopt;
    }
    return build_link_result(simplified(joined));
}

std::optional<LinkTargetResult> resolve_via_shell_api(const platform::shell::ShellLinks& links, const std::string& path) {
    if (auto failed = links.initialize_com()) {
        log::error("[ComGuard::initialize] CoInitializeEx failed (HRESULT=0x{:08x}): {}", failed->hresult, failed->message);
        log::error("[resolve_via_shell_api] CoInitializeEx failed: {}", link_error(LinkProcessingError::OsError));
        return std::nullopt;
    }
    auto target = links.resolve(path);
    if (!target) {
        log::debug("[resolve_via_shell_api] IPersistFile::Load failed for {}: {}", path, target.error());
        return std::nullopt;
    }
    if (target->empty()) {
        log::warn("[resolve_via_shell_api] GetPath returned empty string for {}", path);
        return std::nullopt;
    }
    if (!exists_following(*target)) {
        log::debug("[resolve_via_shell_api] resolved path does not exist: {}", *target);
        return std::nullopt;
    }
    return build_link_result(simplified(*target));
}

bool is_shortcut_name(const std::string& path) {
    auto ext = path_extension(path);
    return ext && ascii::iequals(*ext, "lnk");
}

} // namespace

std::string_view link_error_text(LinkProcessingError kind) {
    static constexpr std::string_view texts[] = {"Link file already created",
                                                 "Os Error",
                                                 "Target is a symlink",
                                                 "Invalid target path format",
                                                 "Invalid target path",
                                                 "Parent directory of link does not exist or is not accessible",
                                                 "Shortcut file is corrupted"};
    return texts[static_cast<std::size_t>(kind)];
}

types::Error link_error(LinkProcessingError kind) {
    return {501 + static_cast<std::int32_t>(kind), std::string(link_error_text(kind))};
}

Result<ShellLink> open_shortcut(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!exists_following(path) || !in) {
        log::debug("[open_shortcut] file does not exist: {}", path);
        return fail(link_error(LinkProcessingError::InvalidTarget));
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(kMaxShortcutBytes) + 1);
    in.read(bytes.data(), kMaxShortcutBytes + 1);
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > static_cast<std::size_t>(kMaxShortcutBytes)) bytes.clear(); // cannot be a shortcut
    auto wide = parse_shell_link(bytes, LinkStringDecoding::Utf16Le);
    if (wide) return std::move(*wide);
    auto narrow = parse_shell_link(bytes, LinkStringDecoding::Windows1252);
    if (narrow) return std::move(*narrow);
    log::error("[open_shortcut] failed open shell link: windows-1252: {}, UTF-16LE failed :{}", narrow.error(),
                  wide.error());
    return fail(link_error(LinkProcessingError::Corrupted));
}

Result<LinkTargetResult> resolve_shortcut(const platform::shell::ShellLinks& links,
                                                              const std::string& path) {
    log::info("[resolve_shortcut] Resolving shortcut {}", path);
    if (!is_shortcut_name(path)) return not_a_link();
    auto link = open_shortcut(path);
    if (!link) return fail(link.error());
    if (auto r = resolve_via_local_base_path(*link)) return *r;
    if (auto r = resolve_via_relative_path(*link, path)) return *r;
    if (auto r = resolve_via_shell_api(links, path)) return *r;
    log::warn("[resolve_shortcut] could not resolve target for {}: local_base_path and relative_path and "
                 "resolve_via_shell_api failed",
                 path);
    return not_a_link();
}

Result<LinkTargetResult> get_link_target(const platform::shell::ShellLinks& links,
                                                             const std::string& absolute_path) {
    // A path holding a NUL byte names nothing (the system calls would see it cut short).
    if (has_nul_byte(absolute_path) || !exists_following(absolute_path))
        return fail(types::Error{100, "Path does not exist"});
    std::string current = absolute_path;
    std::vector<std::string> seen;
    std::optional<LinkTargetResult> previous;
    std::optional<LinkTargetResult> result;
    for (int step = 0; step < kMaxLinkSteps; ++step) {
        for (const auto& s : seen)
            if (same_path(s, current)) return fail(types::Error{102, "Circular link detected"});
        seen.push_back(current);

        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0)
            return fail(types::Error{101, "Read metadata failed: " + system_error_text(errno)});
        LinkTargetResult here;
        if (S_ISLNK(st.st_mode)) {
            std::string target(4096, '\0');
            auto n = ::readlink(current.c_str(), target.data(), target.size());
            if (n < 0) return fail(types::Error{102, "Failed to read symlink: " + system_error_text(errno)});
            target.resize(static_cast<std::size_t>(n));
            if (!is_absolute_path(target)) {
                std::string parent;
                target = join_path(parent_of(current, parent) && !parent.empty() ? parent : "/", target);
            }
            here = {true, target, type_of(target)};
        } else {
            auto shortcut = resolve_shortcut(links, current);
            if (!shortcut) return fail(shortcut.error());
            here = *shortcut;
        }
        if (!here.alias) {
            result = previous ? *previous : here;
            break;
        }
        if (!here.target_path) {
            result = here;
            break;
        }
        previous = here;
        current = *here.target_path;
    }
    if (!result) result = previous;
    if (result->target_path && exists_following(*result->target_path)) {
        int error = 0;
        auto resolved = canonical(*result->target_path, error);
        if (!resolved) return fail(types::Error{103, "Canonicalize failed: " + system_error_text(error)});
        result->target_path = std::move(*resolved);
    }
    return *result;
}

} // namespace merivane::files
