/*
 * Reads a few fixed fields out of a minidump held in memory and turns the version among them into
 * a release name. Offsets found in the data are untrusted numbers, so each is checked against the
 * size before the read that uses it, and a dump cut short gives an error.
 */
#include "monitoring/minidump.hpp"

#include <cstring>

#include <fmt/format.h>

namespace merivane::monitoring {

namespace {

constexpr std::uint32_t kModuleListStream = 4;
constexpr std::uint32_t kFixedVersionSignature = 0xFEEF04BD;
constexpr std::uint32_t kFileTypeApp = 1;

// Whether [offset, offset + length) lies within the data, without overflow.
bool within(std::string_view data, std::uint64_t offset, std::uint64_t length) {
    // The subtraction cannot wrap because the first test has passed: with 100 bytes, offset 90 and
    // length 20 fail, as 20 > 10.
    return offset <= data.size() && length <= data.size() - offset;
}

// Does no bounds check, so callers must have made one; memcpy allows an unaligned offset.
std::uint32_t u32(std::string_view data, std::uint64_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, data.data() + offset, 4); // little-endian host, as the format
    return v;
}

} // namespace

Result<ExeVersion> read_exe_version(std::string_view d) {
    if (d.size() < 4) return fail("truncated");
    if (d.substr(0, 4) != "MDMP") return fail("not_minidump");
    if (d.size() < 16) return fail("truncated");

    std::uint32_t streams = u32(d, 8);
    std::uint64_t directory = u32(d, 12);
    std::optional<std::uint64_t> module_list;
    for (std::uint64_t i = 0; i < streams; ++i) {
        // Computed in 64 bits, so a large 32-bit directory offset or stream count cannot wrap back
        // into the data.
        std::uint64_t entry = directory + i * 12;
        if (!within(d, entry, 4)) return fail("truncated");
        if (u32(d, entry) != kModuleListStream) continue;
        if (!within(d, entry, 12)) return fail("truncated");
        module_list = u32(d, entry + 8);
        break;
    }
    if (!module_list) return fail("no_module_list");
    std::uint64_t m = *module_list;
    if (!within(d, m, 4)) return fail("truncated");
    if (u32(d, m) == 0) return fail("no_modules");
    // The list starts with a 4-byte module count; the first module's version record lies 24 bytes
    // into its entry, hence at m + 28.
    if (!within(d, 0, m + 32)) return fail("truncated");
    if (u32(d, m + 28) != kFixedVersionSignature) return fail("no_version_info");
    // Also covers the two version words read below, at m + 36 and m + 40.
    if (!within(d, 0, m + 68)) return fail("truncated");
    if (u32(d, m + 64) != kFileTypeApp) return fail("not_app");

    std::uint32_t ms = u32(d, m + 36);
    std::uint32_t ls = u32(d, m + 40);
    return ExeVersion{static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms & 0xFFFF),
                      static_cast<std::uint16_t>(ls >> 16), static_cast<std::uint16_t>(ls & 0xFFFF)};
}

std::optional<std::uint32_t> dump_time_stamp(std::string_view d) {
    if (d.size() < 24 || d.substr(0, 4) != "MDMP") return std::nullopt;
    std::uint32_t stamp = u32(d, 20);
    if (stamp == 0) return std::nullopt;
    return stamp;
}

std::string release_for(const ExeVersion& v) {
    std::string release = fmt::format("merivane@{}.{}.{}", v.major, v.minor, v.build);
    if (v.revision != 0) release += fmt::format(".{}", v.revision);
    return release;
}

} // namespace merivane::monitoring
