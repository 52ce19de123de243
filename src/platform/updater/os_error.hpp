#pragma once

#include <cstring>
#include <string_view>

#include "support/error.hpp"

namespace merivane::platform::updater {

// "<what>: <system text> (os error <code>)"
inline Error errno_error(std::string_view what, int code) {
    return Error(fmt::format("{}: {} (os error {})", what, std::strerror(code), code));
}

} // namespace merivane::platform::updater
