#include "plugins/rclone/sync/root/bootstrap_listing.hpp"

#include <unordered_map>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "plugins/rclone/sync/root/access_marker.hpp"
#include "support/json/utf8.hpp"

namespace merivane::rclone::sync {

namespace {

constexpr std::string_view kTrashDir = "Trash";

bool is_listing_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

} // namespace

bool is_user_sync_entry(std::string_view path) {
    if (path == kTrashDir || (path.starts_with(kTrashDir) && path.size() > kTrashDir.size() && path[kTrashDir.size()] == '/'))
        return false;
    return path != access_marker_dir() && path != kAccessMarkerPath;
}

bool is_valid_sync_relative_path(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::string_view rest = path;
    while (!rest.empty()) {
        char32_t c = 0;
        std::size_t len = wire::utf8::decode(rest, c);
        if (len == 0 || c == U'\\' || is_listing_control(c)) return false;
        rest.remove_prefix(len);
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        std::string_view component = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (component.empty() || component == "." || component == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string sync_comparison_key(std::string_view path) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(path.data(), static_cast<int32_t>(path.size())));
    icu::UnicodeString normal = U_SUCCESS(status) ? nfc->normalize(text, status) : text;
    if (U_FAILURE(status)) normal = text;
    std::string key;
    key.reserve(path.size());
    for (int32_t i = 0; i < normal.length();) {
        UChar32 c = normal.char32At(i);
        i += U16_LENGTH(c);
        char32_t lower = c == 0x130 ? U'i' : static_cast<char32_t>(u_tolower(c));
        wire::utf8::encode(key, lower);
    }
    return key;
}

BootstrapClassification classify_bootstrap_listings(std::span<const ListingEntry> local,
                                                    std::span<const ListingEntry> remote) {
    for (auto side : {local, remote})
        for (const auto& entry : side)
            if (!is_valid_sync_relative_path(entry.path)) return {BootstrapConflict::InvalidPath};

    std::unordered_map<std::string, const ListingEntry*> seen;
    bool local_has_user_entries = false;
    bool remote_has_user_entries = false;
    for (auto [side, has_entries] : {std::pair{local, &local_has_user_entries}, std::pair{remote, &remote_has_user_entries}}) {
        for (const auto& entry : side) {
            if (!is_user_sync_entry(entry.path)) continue;
            *has_entries = true;
            auto [it, inserted] = seen.emplace(sync_comparison_key(entry.path), &entry);
            if (inserted) continue;
            const ListingEntry& first = *it->second;
            if (first.path != entry.path) return {BootstrapConflict::NameClash};
            if (first.is_dir && entry.is_dir) continue;
            if (first.is_dir != entry.is_dir) return {BootstrapConflict::TypeConflict};
            return {BootstrapConflict::FileOnBothSides};
        }
    }
    if (!local_has_user_entries && remote_has_user_entries) return {BootstrapConflict::None, ResyncPreference::Path2};
    return {BootstrapConflict::None, ResyncPreference::Path1};
}

} // namespace merivane::rclone::sync
