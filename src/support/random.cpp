#include "support/random.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstring>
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

// The bytes of the next UUIDs of this thread, drawn from the CSPRNG 16 UUIDs at a time: a draw is a
// system call, about as costly as the rest of a UUID's making. A forked child drops what its
// parent drew, so that no UUID is made twice.
struct UuidBytes {
    std::array<std::uint8_t, 256> bytes;
    std::size_t used = sizeof(bytes);
};
thread_local UuidBytes t_uuid_bytes;

void next_uuid_bytes(std::array<std::uint8_t, 16>& out) {
    static const bool forks_drop = [] {
        return ::pthread_atfork(nullptr, nullptr, [] { t_uuid_bytes.used = sizeof(t_uuid_bytes.bytes); }) == 0;
    }();
    if (!forks_drop) panic("cannot register the UUID bytes' fork handler");
    auto& pool = t_uuid_bytes;
    if (pool.used == pool.bytes.size()) {
        fill(pool.bytes.data(), pool.bytes.size());
        pool.used = 0;
    }
    std::memcpy(out.data(), pool.bytes.data() + pool.used, out.size());
    // What was handed out is not kept.
    std::memset(pool.bytes.data() + pool.used, 0, out.size());
    pool.used += out.size();
}
} // namespace

std::string hex_token(std::size_t bytes) {
    std::vector<std::uint8_t> buf(bytes);
    fill(buf.data(), buf.size());
    return hex::lower(buf);
}

std::string uuid_v4() {
    std::array<std::uint8_t, 16> b;
    next_uuid_bytes(b);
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
