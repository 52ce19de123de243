/*
 * Answers layout queries from a locked map of per-thread overrides, and language names from a
 * fixed table that needs no lock.
 */
#include "platform/win/keyboard_layout.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace merivane::platform::win {

namespace {

// Primary language identifiers (the low 10 bits) and their ISO 639 names.
constexpr std::array<std::pair<std::uint16_t, std::string_view>, 44> kIso639Names{{
    {0x01, "ar"}, {0x02, "bg"}, {0x03, "ca"}, {0x04, "zh"}, {0x05, "cs"}, {0x06, "da"}, {0x07, "de"},
    {0x08, "el"}, {0x09, "en"}, {0x0a, "es"}, {0x0b, "fi"}, {0x0c, "fr"}, {0x0d, "he"}, {0x0e, "hu"},
    {0x0f, "is"}, {0x10, "it"}, {0x11, "ja"}, {0x12, "ko"}, {0x13, "nl"}, {0x14, "nb"}, {0x15, "pl"},
    {0x16, "pt"}, {0x18, "ro"}, {0x19, "ru"}, {0x1a, "hr"}, {0x1b, "sk"}, {0x1c, "sq"}, {0x1d, "sv"},
    {0x1e, "th"}, {0x1f, "tr"}, {0x20, "ur"}, {0x21, "id"}, {0x22, "uk"}, {0x23, "be"}, {0x24, "sl"},
    {0x25, "et"}, {0x26, "lv"}, {0x27, "lt"}, {0x29, "fa"}, {0x2a, "vi"}, {0x2b, "hy"}, {0x2c, "az"},
    {0x37, "ka"}, {0x3f, "kk"},
}};

} // namespace

Hkl KeyboardLayouts::get_keyboard_layout(std::uint32_t thread) const {
    // Checked before the map, so an override stored for thread 0 is never reported.
    if (thread == 0) return 0;
    std::lock_guard lock(mutex_);
    auto it = layouts_.find(thread);
    // No entry means the default layout, whereas a stored 0 is returned as it is.
    return it == layouts_.end() ? kLayoutEnUs : it->second;
}

void KeyboardLayouts::set_thread_keyboard_layout(std::uint32_t thread, Hkl layout) {
    std::lock_guard lock(mutex_);
    // A layout of 0 is stored and not erased, since erasing would bring back US English.
    layouts_[thread] = layout;
}

std::optional<std::string> iso639_language_name(std::uint16_t language_id) {
    // Drops the upper six bits, which hold the regional variant: 0x0409 becomes 0x09, "en", and
    // 0x0C0C becomes 0x0C, "fr".
    const std::uint16_t primary = language_id & 0x3ff;
    auto it = std::find_if(kIso639Names.begin(), kIso639Names.end(), [&](const auto& e) { return e.first == primary; });
    if (it == kIso639Names.end()) return std::nullopt;
    return std::string(it->second);
}

} // namespace merivane::platform::win
