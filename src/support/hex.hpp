#pragma once

#include <span>
#include <string>

namespace merivane::hex {

// The bytes in lower-case hex, two characters a byte.
inline std::string lower(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0f];
    }
    return out;
}

} // namespace merivane::hex
