#pragma once

#include <string_view>

namespace merivane::updater {

// The update helper program's image, as built with this program.
std::string_view helper_image();

} // namespace merivane::updater
