#include "plugins/rclone/client/rc_address.hpp"

#include <fmt/format.h>

namespace merivane::rclone {

std::string RcAddress::text() const {
    return fmt::format("{}.{}.{}.{}:{}", octets[0], octets[1], octets[2], octets[3], port);
}

} // namespace merivane::rclone
