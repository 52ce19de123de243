#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace merivane::window {

// What the window-state plugin keeps: size, position, maximized and full screen (not visibility
// or decorations), for the window labelled "main" only, in ".window-state.json".
inline constexpr std::uint32_t kStateSize = 1, kStatePosition = 2, kStateMaximized = 4, kStateVisible = 8,
                               kStateDecorations = 16, kStateFullscreen = 32;
inline constexpr std::uint32_t kKeptStateFlags = kStateSize | kStatePosition | kStateMaximized | kStateFullscreen;
inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

struct WindowStateSettings {
    std::uint32_t flags = kKeptStateFlags;
    bool restore_on_create = false; // the setup hook restores "main" itself
    std::string file_name{kWindowStateFileName};
    bool handles(std::string_view label) const { return label == "main"; }
};

// The "fullscreen" member of the "main" entry of the window-state file; nothing when the file,
// the entry or the member is missing or malformed.
std::optional<bool> read_saved_fullscreen(const std::filesystem::path& state_file);

// The main window's saved full-screen flag as the start-up read it, once per run: state the
// assembly manages for the setup hook.
struct SavedMainFullscreen {
    std::optional<bool> fullscreen;
};

} // namespace merivane::window
