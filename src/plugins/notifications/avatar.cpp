#include "plugins/notifications/avatar.hpp"

#include <filesystem>

#include "plugins/notifications/image_cache.hpp"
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

int avatar_sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::optional<std::string> avatar_base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + static_cast<std::size_t>(k)];
            if (c == '=') {
                if (i + 4 != text.size() || k < 2) return std::nullopt;
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;
            v[k] = avatar_sextet(c);
            if (v[k] < 0) return std::nullopt;
        }
        std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                          (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        out.push_back(static_cast<char>((n >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

std::optional<std::string> materialize_avatar(const framework::AppHandle& app, std::string_view icon) {
    if (!icon.starts_with("data:")) return std::nullopt;
    auto rest = icon.substr(5);
    auto comma = rest.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto header = rest.substr(0, comma);
    if (!header.ends_with(";base64")) return std::nullopt;
    auto mime = header.substr(0, header.size() - 7);
    const AvatarType* type = nullptr;
    for (const auto& t : kAvatarTypes)
        if (t.mime == mime) type = &t;
    if (!type) {
        log::warn("[supported_format] Unsupported avatar mime type: {}", mime);
        return std::nullopt;
    }
    auto data = rest.substr(comma + 1);
    if ((data.size() + 3) / 4 * 3 > kAvatarByteLimit) {
        log::warn("[is_within_size_limit] Avatar is larger than {} bytes; skipping", kAvatarByteLimit);
        return std::nullopt;
    }
    auto path = image_cache::path_for(app, {"avatars", data, type->extension});
    if (!path) return std::nullopt;
    std::error_code ec;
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
