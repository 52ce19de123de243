#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Input languages per thread (GetKeyboardLayout) and the ISO 639 names of language identifiers
// (GetLocaleInfoW with LOCALE_SISO639LANGNAME). On this system every thread of the model desktop
// types in US English until a test gives it another layout: the machine's keyboard map is global
// and needs a display. The layouts are one object per machine, made by the program's assembly and
// passed to what asks. Thread-safe.
namespace merivane::platform::win {

// A keyboard layout handle: the language identifier in the low 16 bits, the device in the high.
using Hkl = std::uintptr_t;
inline constexpr Hkl kLayoutEnUs = 0x04090409;

class KeyboardLayouts {
public:
    // The layout of a thread; 0 for thread 0.
    Hkl get_keyboard_layout(std::uint32_t thread) const;

    // For tests: the layout a thread reports from now on; 0 makes the thread report no layout.
    void set_thread_keyboard_layout(std::uint32_t thread, Hkl layout);

private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Hkl> layouts_;
};

// The two- or three-letter ISO 639 name of a language identifier; none when the system has none.
std::optional<std::string> iso639_language_name(std::uint16_t language_id);

} // namespace merivane::platform::win
