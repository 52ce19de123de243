#include "support/random.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "support/panic.hpp"

namespace merivane::random {

namespace {
void fill(void* buf, std::size_t len) {
    auto* p = static_cast<std::uint8_t*>(buf);
    while (len > 0) {
        ssize_t n = ::getrandom(p, len, 0);
        if (n < 0) panic("getrandom failed");
        p += n;
        len -= static_cast<std::size_t>(n);
    }
}
} // namespace

std::string hex_token(std::size_t bytes) {
    std::vector<std::uint8_t> buf(bytes);
    fill(buf.data(), buf.size());
    std::string out;
    out.reserve(bytes * 2);
    for (auto b : buf) out += fmt::format("{:02x}", b);
    return out;
}

std::string uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    fill(b.data(), b.size());
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

} // namespace merivane::random
