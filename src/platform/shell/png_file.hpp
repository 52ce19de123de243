#pragma once

#include "platform/shell/icons.hpp"
#include "support/result.hpp"

namespace merivane::platform::shell {

// Encodes an RGBA image as an 8-bit RGBA PNG (fast compression, adaptive filtering) into the
// open file `fd`. The failure is libpng's text. Any thread.
Result<> write_png(int fd, const RgbaImage& image);

} // namespace merivane::platform::shell
