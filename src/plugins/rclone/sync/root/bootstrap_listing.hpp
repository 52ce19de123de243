#pragma once

#include <span>
#include <string>
#include <string_view>

// The comparison of the two trees of a root before its first sync: whether the bootstrap may go
// ahead, and which side its resyncs prefer. Pure; any thread.
namespace merivane::rclone::sync {

// One entry of a recursive listing: a "/"-separated relative path and whether it is a directory.
struct ListingEntry {
    std::string path;
    bool is_dir = false;
};

enum class ResyncPreference { Path1, Path2 };

enum class BootstrapConflict { None, InvalidPath, FileOnBothSides, TypeConflict, NameClash };

struct BootstrapClassification {
    BootstrapConflict conflict = BootstrapConflict::None;
    ResyncPreference preference = ResyncPreference::Path1; // meaningful without a conflict

    bool ready() const { return conflict == BootstrapConflict::None; }
};

// Not "Trash" or below it, and not the access marker or its directory.
bool is_user_sync_entry(std::string_view path);
// Not empty, relative, no "\", no control character, no empty, "." or ".." component.
bool is_valid_sync_relative_path(std::string_view path);
// NFC with every character lower-cased (U+0130 to a plain "i"): two paths with one key clash.
std::string sync_comparison_key(std::string_view path);

BootstrapClassification classify_bootstrap_listings(std::span<const ListingEntry> local,
                                                    std::span<const ListingEntry> remote);

} // namespace merivane::rclone::sync
