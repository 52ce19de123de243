#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace merivane::rclone {

// The remote-control address of a daemon: always an IPv4 address with a port (127.0.0.1 for every
// daemon the program accepts).
struct RcAddress {
    std::array<std::uint8_t, 4> octets{127, 0, 0, 1};
    std::uint16_t port = 0;
    bool operator==(const RcAddress&) const = default;

    // "a.b.c.d:port"
    std::string text() const;
};

} // namespace merivane::rclone
