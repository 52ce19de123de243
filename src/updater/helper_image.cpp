/*
 * Presents the bytes between two externally defined symbols as a view; their distance is the
 * length, and nothing is copied.
 */
#include "updater/helper_image.hpp"

extern "C" const char merivane_helper_image_begin[];
extern "C" const char merivane_helper_image_end[];

namespace merivane::updater {

std::string_view helper_image() {
    return {merivane_helper_image_begin, static_cast<std::size_t>(merivane_helper_image_end - merivane_helper_image_begin)};
}

} // namespace merivane::updater
