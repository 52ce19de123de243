/*
 * Turns an icon given as a data URL into an image file and returns its path, or nothing when a
 * step fails. Checks on the URL's shape, type and length come first, then a cache lookup by the
 * encoded text and extension. Only a miss decodes the text, compares the leading bytes and stores
 * the file.
 */
#include "plugins/notifications/avatar.hpp"

#include <filesystem>

#include "plugins/notifications/image_cache.hpp"
#include "support/base64.hpp"
#include "support/log.hpp"

namespace merivane::notifications {

namespace {

struct AvatarType {
    std::string_view mime;
    std::string_view extension;
    std::string_view signature;
};
constexpr AvatarType kAvatarTypes[] = {
    {"image/png", "png", std::string_view("\x89PNG\r\n\x1a\n", 8)},
    {"image/jpeg", "jpg", std::string_view("\xff\xd8\xff", 3)},
    {"image/gif", "gif", std::string_view("GIF8", 4)},
};

} // namespace

std::optional<std::string> avatar_base64_decode(std::string_view text) { return base64::decode(text); }

std::optional<std::string> materialize_avatar(const framework::AppHandle& app, std::string_view icon) {
    if (!icon.starts_with("data:")) return std::nullopt;
    auto rest = icon.substr(5);
    auto comma = rest.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto header = rest.substr(0, comma);
    if (!header.ends_with(";base64")) return std::nullopt;
    // Cuts the seven characters of ";base64", so "image/png;base64" leaves "image/png". Any
    // further parameter stays in the text and then matches no type.
    auto mime = header.substr(0, header.size() - 7);
    const AvatarType* type = nullptr;
    for (const auto& t : kAvatarTypes)
        if (t.mime == mime) type = &t;
    if (!type) {
        log::warn("[supported_format] Unsupported avatar mime type: {}", mime);
        return std::nullopt;
    }
    auto data = rest.substr(comma + 1);
    // Each started group of four characters counts as three bytes, padding included: 699048
    // characters give 524286 and pass, while 699052 give 524289 and are refused.
    if ((data.size() + 3) / 4 * 3 > kAvatarByteLimit) {
        log::warn("[is_within_size_limit] Avatar is larger than {} bytes; skipping", kAvatarByteLimit);
        return std::nullopt;
    }
    auto path = image_cache::path_for(app, {"avatars", data, type->extension});
    if (!path) return std::nullopt;
    std::error_code ec;
    // A hit skips decoding and the signature check, because this function stores a file only after
    // both succeed. A file system error does not throw here; it reads as a miss.
    if (std::filesystem::exists(*path, ec)) return path->string();
    auto bytes = avatar_base64_decode(data);
    if (!bytes) {
        log::warn("[decode_avatar] Failed to decode avatar: {}", "invalid base64");
        return std::nullopt;
    }
    if (!std::string_view(*bytes).starts_with(type->signature)) {
        log::warn("[materialize_avatar] Avatar content does not match its declared type; skipping");
        return std::nullopt;
    }
    if (!image_cache::store(app, *path, *bytes)) return std::nullopt;
    return path->string();
}

} // namespace merivane::notifications
