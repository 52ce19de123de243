#include "plugins/files/link_processing/shell_link_reader.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "support/json/utf8.hpp"

namespace merivane::files {
namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr std::array<unsigned char, 16> kLinkClsid = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
enum : std::uint32_t {
    HasLinkTargetIdList = 1u << 0,
    HasLinkInfo = 1u << 1,
    HasName = 1u << 2,
    HasRelativePath = 1u << 3,
    HasWorkingDir = 1u << 4,
    HasArguments = 1u << 5,
    HasIconLocation = 1u << 6,
    IsUnicode = 1u << 7,
    ForceNoLinkInfo = 1u << 8,
};
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 1;

// windows-1252's 0x80-0x9F; the five undefined bytes map to the C1 controls of the same value.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

class Cursor {
public:
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }

    Result<std::uint16_t> u16() {
        if (remaining() < 2) return fail("unexpected end of data");
        auto v = static_cast<std::uint16_t>(byte(pos_) | (byte(pos_ + 1) << 8));
        pos_ += 2;
        return v;
    }
    Result<std::uint32_t> u32() {
        if (remaining() < 4) return fail("unexpected end of data");
        std::uint32_t v = byte(pos_) | (byte(pos_ + 1) << 8) | (byte(pos_ + 2) << 16) |
                          (static_cast<std::uint32_t>(byte(pos_ + 3)) << 24);
        pos_ += 4;
        return v;
    }
    Result<std::string_view> take(std::size_t n) {
        if (remaining() < n) return fail("unexpected end of data");
        auto out = bytes_.substr(pos_, n);
        pos_ += n;
        return out;
    }

private:
    std::uint32_t byte(std::size_t i) const { return static_cast<unsigned char>(bytes_[i]); }
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

Result<std::string> decode_utf16le(std::string_view bytes) {
    if (bytes.size() % 2 != 0) return fail("odd number of bytes in a UTF-16LE string");
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 3 >= bytes.size()) return fail("unpaired surrogate in a UTF-16LE string");
            char32_t low = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
            if (low < 0xDC00 || low > 0xDFFF) return fail("unpaired surrogate in a UTF-16LE string");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return fail("unpaired surrogate in a UTF-16LE string");
        }
        wire::utf8::encode(out, unit);
    }
    return out;
}

std::string decode_cp1252(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        char32_t c = b;
        if (b >= 0x80 && b <= 0x9F) c = kCp1252High[b - 0x80];
        wire::utf8::encode(out, c);
    }
    return out;
}

Result<std::string> decode_code_page(std::string_view bytes, LinkStringDecoding decoding) {
    if (decoding == LinkStringDecoding::Utf16Le) return decode_utf16le(bytes);
    return decode_cp1252(bytes);
}

// A NUL-terminated string at `offset` of `block`, in the code page or as UTF-16LE units.
Result<std::string> terminated_at(std::string_view block, std::size_t offset, bool wide,
                                  LinkStringDecoding decoding) {
    if (offset >= block.size()) return fail("string offset outside its structure");
    auto rest = block.substr(offset);
    if (!wide) {
        auto end = rest.find('\0');
        if (end == std::string_view::npos) return fail("unterminated string");
        return decode_code_page(rest.substr(0, end), decoding);
    }
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
        if (rest[i] == '\0' && rest[i + 1] == '\0') return decode_utf16le(rest.substr(0, i));
    return fail("unterminated string");
}

} // namespace

Result<ShellLink> parse_shell_link(std::string_view bytes, LinkStringDecoding decoding) {
    Cursor cursor(bytes);
    if (TRY(cursor.u32()) != kHeaderSize) return fail("header size is not 0x4C");
    auto clsid = TRY(cursor.take(16));
    if (std::memcmp(clsid.data(), kLinkClsid.data(), 16) != 0) return fail("not a shell link class identifier");
    ShellLink link;
    link.flags = TRY(cursor.u32());
    TRY(cursor.take(kHeaderSize - 4 - 16 - 4)); // attributes, times, size, icon, show command, hot key, reserved

    if (link.flags & HasLinkTargetIdList) {
        auto id_list_size = TRY(cursor.u16());
        TRY(cursor.take(id_list_size));
    }
    if (link.flags & HasLinkInfo) {
        auto info_start = cursor.position();
        auto size = TRY(cursor.u32());
        if (size < 0x1C) return fail("LinkInfo is too small");
        if (bytes.size() - info_start < size) return fail("LinkInfo runs past the end of the file");
        auto block = bytes.substr(info_start, size);
        Cursor info(block.substr(4));
        auto header_size = TRY(info.u32());
        auto info_flags = TRY(info.u32());
        TRY(info.u32()); // volume id offset
        auto local_base_offset = TRY(info.u32());
        TRY(info.u32()); // common network relative link offset
        TRY(info.u32()); // common path suffix offset
        std::optional<std::uint32_t> local_base_unicode_offset;
        if (header_size >= 0x24) {
            local_base_unicode_offset = TRY(info.u32());
            TRY(info.u32()); // common path suffix offset (Unicode)
        }
        if (header_size < 0x1C || header_size > size) return fail("LinkInfo header size is invalid");
        link.has_link_info = !(link.flags & ForceNoLinkInfo);
        if (link.has_link_info && (info_flags & kVolumeIdAndLocalBasePath)) {
            if (local_base_unicode_offset && *local_base_unicode_offset != 0)
                link.local_base_path = TRY(terminated_at(block, *local_base_unicode_offset, true, decoding));
            else
                link.local_base_path = TRY(terminated_at(block, local_base_offset, false, decoding));
        }
        TRY(cursor.take(size - 4));
    }

    bool unicode = link.flags & IsUnicode;
    auto string_data = [&](std::uint32_t flag, std::optional<std::string>& out) -> Result<> {
        if (!(link.flags & flag)) return {};
        auto count = TRY(cursor.u16());
        auto raw = TRY(cursor.take(unicode ? std::size_t{count} * 2 : count));
        out = unicode ? TRY(decode_utf16le(raw)) : TRY(decode_code_page(raw, decoding));
        return {};
    };
    TRY(string_data(HasName, link.name));
    TRY(string_data(HasRelativePath, link.relative_path));
    TRY(string_data(HasWorkingDir, link.working_dir));
    TRY(string_data(HasArguments, link.arguments));
    TRY(string_data(HasIconLocation, link.icon_location));
    return link;
}

} // namespace merivane::files
