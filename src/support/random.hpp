#pragma once

#include <cstddef>
#include <string>

namespace merivane::random {

// `bytes` bytes from the operating system's CSPRNG, written as lower-case hex.
std::string hex_token(std::size_t bytes = 16);
// A random version-4 UUID in its text form.
std::string uuid_v4();

} // namespace merivane::random
