#pragma once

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

std::optional<std::filesystem::path> path_for(const framework::AppHandle& app, const ImageCacheKey& key);
bool store(const framework::AppHandle& app, const std::filesystem::path& path, std::string_view bytes);
void prune(const std::filesystem::path& folder);

} // namespace merivane::notifications::image_cache
