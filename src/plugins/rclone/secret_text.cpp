#include "plugins/rclone/secret_text.hpp"

#include <cstring>

namespace merivane::rclone {

void SecretText::wipe() noexcept {
    // Through a volatile pointer so that the stores are not dropped as dead.
    volatile char* p = text_.data();
    for (std::size_t i = 0; i < text_.size(); ++i) p[i] = '\0';
    text_.resize(text_.capacity());
    p = text_.data();
    for (std::size_t i = 0; i < text_.size(); ++i) p[i] = '\0';
    text_.clear();
}

} // namespace merivane::rclone
