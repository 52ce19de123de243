#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/args/command_enums.hpp"

// The document-start script of a tab and the other scripts the program runs in pages. Values enter
// scripts only as JSON string literals (with U+2028 and U+2029 escaped, which JavaScript once read
// as line ends) or as integers. Pure functions, any thread.
namespace merivane::browser::scripts {

// The name of the native hook the prelude posts through: a DevTools binding in Chromium, the
// model engine's page post in tests.
inline constexpr std::string_view kPagePostHook = "__merivanePagePost";

// `text` as a JSON string literal, quotes included; nothing when it is not valid UTF-8.
std::optional<std::string> js_string_literal(std::string_view text);

// The prelude defining the page bridge, then each script of `scripts` in order, each run only in
// the main frame. A tab id that cannot be encoded becomes the empty string.
std::string compose_page_script(std::string_view tab_id, const std::vector<types::args::TabScript>& scripts);

// The script of one tab script value.
std::string_view tab_script_source(types::args::TabScript script);

// Scrolls the main frame to (left, top) once the document is there.
std::string scroll_restore_script(std::int32_t top, std::int32_t left);

} // namespace merivane::browser::scripts
