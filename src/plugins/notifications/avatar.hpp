#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.hpp"

namespace merivane::notifications {

inline constexpr std::size_t kAvatarByteLimit = 524288;

// The file of a notification's icon for a toast: only a base64 "data:" URL of a PNG, JPEG or GIF
// of at most 512 KiB whose bytes are of the declared type. The size is checked before decoding.
std::optional<std::string> materialize_avatar(const framework::AppHandle& app, std::string_view icon);

// Standard base64 with its padding.
std::optional<std::string> avatar_base64_decode(std::string_view text);

} // namespace merivane::notifications
