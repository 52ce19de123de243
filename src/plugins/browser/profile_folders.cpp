/*
 * Maps a profile id to its folder directly beneath the root, and moves folders of the former
 * layout there by decoding a folder's name to its id and passing that through the same check as a
 * new id. A failure is logged and leaves the folder in place, so the move can try it again at the
 * next start.
 */
#include "plugins/browser/profile_folders.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "plugins/browser/context_tabs.hpp"
#include "support/json/messages.hpp"
#include "support/log.hpp"

namespace merivane::browser {

namespace fs = std::filesystem;

namespace {

bool plain_profile_id(std::string_view id) {
    if (id.empty()) return false;
    // Neither a dot nor a separator passes, so a plain id is always one path component and cannot
    // lead out of the root.
    for (const char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    for (const auto reserved : kReservedProfileFolders)
        if (id == reserved) return false;
    return true;
}

// The id a former folder name stood for: a plain id of at most 64 characters was the name itself,
// any other "x" and its bytes in hex.
std::optional<std::string> former_profile_id(const std::string& name) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    // The encoded form has odd length, an 'x' and then digit pairs: "x612e62" gives "a.b", and 3 *
    // 2 + 1 = 7 is the whole name. "x61" would give the plain id "a", which was never encoded, so
    // the name itself is the id. A digit that is not lower-case hex leaves `id` short and sends
    // the name on to the plain check too. Of the decoded ids, only plain ones above 64 characters
    // then pass `profile_folder`.
    if (name.size() >= 3 && name[0] == 'x' && name.size() % 2 == 1) {
        std::string id;
        for (std::size_t i = 1; i + 1 < name.size() && id.size() * 2 + 1 == i; i += 2) {
            const int hi = digit(name[i]), lo = digit(name[i + 1]);
            if (hi < 0 || lo < 0) break;
            id += static_cast<char>(hi * 16 + lo);
        }
        if (id.size() * 2 + 1 == name.size() && (!plain_profile_id(id) || id.size() > 64)) return id;
    }
    if (plain_profile_id(name)) return name;
    return std::nullopt;
}

} // namespace

Result<fs::path> profile_folder(const fs::path& root, std::string_view profile_id) {
    if (!plain_profile_id(profile_id)) return fail(fmt::format("invalid profile id: {}", wire::msg::quoted_debug(profile_id)));
    return root / std::string(profile_id);
}

void move_former_profile_folders(const fs::path& root) {
    const auto former = root / "Profiles";
    std::error_code ec;
    if (!fs::is_directory(former, ec)) return;
    // Removals the former layout left pending go first.
    remove_pending_profile_folders(former);
    for (const auto& entry : fs::directory_iterator(former, ec)) {
        if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
        const auto name = entry.path().filename().string();
        const auto id = former_profile_id(name);
        auto target = id ? profile_folder(root, *id) : Result<fs::path>(fail("not a profile folder"));
        if (!target) {
            log::warn("move_former_profile_folders: '{}' stays: {}", entry.path().string(), target.error().render());
            continue;
        }
        // Checked before the rename, which on POSIX systems may replace an empty directory.
        if (fs::exists(*target, ec)) {
            log::warn("move_former_profile_folders: '{}' stays: '{}' is taken", entry.path().string(), target->string());
            continue;
        }
        fs::rename(entry.path(), *target, ec);
        if (ec) log::warn("move_former_profile_folders: '{}' stays: {}", entry.path().string(), ec.message());
        else log::info("move_former_profile_folders: '{}' moved to '{}'", entry.path().string(), target->string());
    }
    if (fs::is_empty(former, ec)) fs::remove(former, ec);
}

} // namespace merivane::browser
