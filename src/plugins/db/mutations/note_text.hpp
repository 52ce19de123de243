#pragma once

#include <optional>
#include <string>

#include "types/args/mutation_canvas.hpp"

// How notes store their colour and text, for every writer of notes.
namespace merivane::db {

inline constexpr std::string_view kDefaultNoteColor = "#F7EECC";
inline constexpr std::size_t kNoteContentMaxChars = 1500;

// "#RRGGBB" in upper case from a text "#rgb", "#rrggbb" or "#rrggbbaa" (trimmed; alpha dropped) or
// from an integer 0..16777215; anything else, and no input, gives the default colour.
std::string normalize_note_color(const std::optional<types::args::CanvasNoteColorInput>& input);

// CR LF and then lone CR become LF; the result is cut to 1500 characters. No input gives "".
std::string normalize_note_line_endings(const std::optional<std::string>& text);

} // namespace merivane::db
