#include "support/secret_text.hpp"

#include <cstring>

namespace merivane {

void wipe_text(std::string& text) noexcept {
    // Through a volatile pointer so that the stores are not dropped as dead.
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = '\0';
    text.resize(text.capacity());
    p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = '\0';
    text.clear();
}

void SecretText::wipe() noexcept { wipe_text(text_); }

} // namespace merivane
