/*
 * Checks that a byte string is built of UTF-8 shaped sequences, taking each length from the lead
 * byte.
 */
#include "plugins/crash_dumps/utf8.hpp"

namespace merivane::crash_dumps {

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // 0xE2 starts three bytes, so E2 82 AC passes and E2 82 alone fails.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += n;
    }
    return true;
}

} // namespace merivane::crash_dumps
