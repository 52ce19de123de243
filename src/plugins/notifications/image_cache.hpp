#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.hpp"

// Image files of notifications under "<local data>/notifications/<namespace>", named by the
// SHA-256 of their key bytes; written through a temporary file and a rename, pruned to 256 images
// per folder in the background.
namespace merivane::notifications::image_cache {

inline constexpr std::size_t kImagesKept = 256;

struct ImageCacheKey {
    std::string_view name_space;
    std::string_view key_bytes;
    std::string_view extension;
};

// One application's stores and its prunes: every 32nd store starts a prune unless one runs.
struct ImagePruning {
    std::atomic<std::uint64_t> stores{0};
    std::atomic<bool> running{false};
};

std::optional<std::filesystem::path> path_for(const framework::AppHandle& app, const ImageCacheKey& key);
// Writes the image; the application's hub counts the store and may prune the folder on its pool.
bool store(const framework::AppHandle& app, const std::filesystem::path& path, std::string_view bytes);
// Removes temporary files older than a minute and the oldest images beyond kImagesKept. Blocking.
void prune(const std::filesystem::path& folder);

} // namespace merivane::notifications::image_cache
