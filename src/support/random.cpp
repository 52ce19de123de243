#include "support/random.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <vector>

#include "support/hex.hpp"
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
    return hex::lower(buf);
}

std::string uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    fill(b.data(), b.size());
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(36, '-');
    std::size_t at = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++at; // the dash already there
        out[at++] = kDigits[b[i] >> 4];
        out[at++] = kDigits[b[i] & 0x0f];
    }
    return out;
}

} // namespace merivane::random
