/*
 * Wraps the UTF-8 helpers and lower-cases text, going through ICU's UTF-16 strings only when a
 * non-ASCII byte is present.
 */
#include "plugins/files/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "support/json/utf8.hpp"
#include "support/ascii.hpp"

namespace merivane::files {

bool valid_utf8(std::string_view text) { return wire::utf8::valid(text); }

std::string lossy_utf8(std::string_view text) { return wire::utf8::lossy(text); }

std::string lower_utf8(std::string_view text) {
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (ascii) {
        return ascii::lower(text);
    }
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

} // namespace merivane::files
