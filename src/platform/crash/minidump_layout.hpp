#pragma once

#include <cstdint>

// The minidump file layout as far as this program writes and reads it. All numbers are 32-bit
// little-endian unless named otherwise; offsets count from the start of the structure named.
namespace merivane::platform::crash::minidump {

inline constexpr std::uint32_t kSignature = 0x504D444D; // "MDMP"
inline constexpr std::uint32_t kVersion = 0xA793;

inline constexpr std::uint32_t kHeaderSize = 32;
inline constexpr std::uint32_t kHeaderStreamCount = 8;
inline constexpr std::uint32_t kHeaderDirectoryOffset = 12;
inline constexpr std::uint32_t kHeaderTimeStamp = 20;

inline constexpr std::uint32_t kDirectoryEntrySize = 12; // type, size, offset

inline constexpr std::uint32_t kModuleListStream = 4;
inline constexpr std::uint32_t kExceptionStream = 6;
// Our own stream (outside the reserved range): a count, 4 bytes of padding, then that many
// 64-bit return addresses of the crashing thread, innermost first.
inline constexpr std::uint32_t kReturnAddressStream = 0x4D560001;

inline constexpr std::uint32_t kModuleSize = 108;
inline constexpr std::uint32_t kModuleNameOffset = 20;
inline constexpr std::uint32_t kModuleVersionOffset = 24; // the fixed version record
inline constexpr std::uint32_t kFixedVersionSize = 52;
inline constexpr std::uint32_t kFixedVersionSignature = 0xFEEF04BD;
inline constexpr std::uint32_t kFileTypeApp = 1;

inline constexpr std::uint32_t kExceptionStreamSize = 168;

} // namespace merivane::platform::crash::minidump
