/*
 * Builds a shortcut file as a byte string from a short description, so that the tests need no
 * binary fixtures. The flags come first because the header announces which sections follow; the
 * sections are then appended in the fixed order id list, LinkInfo, relative path, end block.
 * Numbers are written byte by byte in little-endian order, whatever the host uses.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace merivane::files::testing {

// Writes Shell Link files in the published binary layout, for the reader's tests.
struct LnkShape {
    std::optional<std::string> local_base_path;      // LinkInfo, code-page bytes
    std::optional<std::string> local_base_path_wide; // LinkInfo, UTF-16LE (ASCII input)
    std::optional<std::string> relative_path;        // string data
    bool unicode = true;                              // IsUnicode: string data as UTF-16LE (ASCII input)
    bool with_id_list = true;
};

inline void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Widens each byte to one UTF-16 unit, which is right for ASCII only. The cast stops a byte from
// 0x80 up from being sign-extended.
inline std::string wide(const std::string& ascii) {
    std::string out;
    for (char c : ascii) put16(out, static_cast<unsigned char>(c));
    return out;
}

inline std::string build_lnk(const LnkShape& shape) {
    bool has_info = shape.local_base_path || shape.local_base_path_wide;
    std::uint32_t flags = 0;
    if (shape.with_id_list) flags |= 1;
    if (has_info) flags |= 2;
    if (shape.relative_path) flags |= 8;
    if (shape.unicode) flags |= 0x80;

    std::string out;
    put32(out, 0x4C);
    const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    out.append(reinterpret_cast<const char*>(clsid), 16);
    put32(out, flags);
    // Size, class id and flags take 4 + 16 + 4 = 24 bytes; 52 zero bytes fill the header up to
    // 0x4C.
    out.append(0x4C - 24, '\0');

    if (shape.with_id_list) {
        std::string item = "\x14\x00\x1F\x50" + std::string(16, '\x11'); // one 20-byte shell item
        // The stored size covers the terminal id, hence + 2, but not the size field itself.
        put16(out, static_cast<std::uint16_t>(item.size() + 2));
        out += item;
        put16(out, 0); // terminal id
    }
    if (has_info) {
        bool unicode_offsets = shape.local_base_path_wide.has_value();
        // Seven 4-byte fields make 0x1C; the two extra ones for wide offsets make 0x24.
        std::uint32_t header = unicode_offsets ? 0x24 : 0x1C;
        std::string volume(16, '\0'); // VolumeID: size, type, serial, label offset
        volume[0] = 0x11;
        volume.push_back('\0');
        std::string narrow = shape.local_base_path.value_or("") + std::string(1, '\0');
        std::string suffix(1, '\0');
        std::string wide_path = unicode_offsets ? wide(*shape.local_base_path_wide) + std::string(2, '\0') : "";
        // Offsets count from the start of LinkInfo, so each is the previous offset plus the
        // previous length, in the order of the final append. For the wide path "/tmp/x" alone:
        // volume 36, narrow 53, suffix 54, wide 55, size 69.
        std::uint32_t volume_at = header;
        std::uint32_t narrow_at = volume_at + static_cast<std::uint32_t>(volume.size());
        std::uint32_t suffix_at = narrow_at + static_cast<std::uint32_t>(narrow.size());
        std::uint32_t wide_at = suffix_at + static_cast<std::uint32_t>(suffix.size());
        std::uint32_t size = wide_at + static_cast<std::uint32_t>(wide_path.size());
        put32(out, size);
        put32(out, header);
        put32(out, 1); // VolumeIDAndLocalBasePath
        put32(out, volume_at);
        put32(out, narrow_at);
        put32(out, 0);
        put32(out, suffix_at);
        if (unicode_offsets) {
            put32(out, wide_at);
            put32(out, 0);
        }
        out += volume + narrow + suffix + wide_path;
    }
    if (shape.relative_path) {
        if (shape.unicode) {
            // The count is in characters, not bytes: "only" stores 4 here and in the other branch,
            // though 8 bytes follow here. No terminator is written.
            put16(out, static_cast<std::uint16_t>(shape.relative_path->size()));
            out += wide(*shape.relative_path);
        } else {
            put16(out, static_cast<std::uint16_t>(shape.relative_path->size()));
            out += *shape.relative_path;
        }
    }
    put32(out, 0); // terminal extra data block
    return out;
}

} // namespace merivane::files::testing
