#pragma once

#include <filesystem>
#include <optional>

#include "support/result.hpp"

// The main window's saved state: ".window-state.json" in the roaming configuration folder, one
// record per label ("main" only), ten keys in a fixed order. Saved at exit and restored at set-up,
// on the main thread.
namespace merivane::framework {
class AppHandle;
}

namespace merivane::window {

class WindowGroup;

// The file in the roaming configuration folder; empty when the folder is.
std::filesystem::path window_state_path(const std::filesystem::path& roaming_folder);

// The state of the main window as the window-state component keeps it.
Result<> save_window_state(WindowGroup& g, const std::filesystem::path& file);
// Size and position (and the maximised flag) of the main window from the file.
Result<> restore_window_state(WindowGroup& g, const std::filesystem::path& file);

// The set-up step: nothing unless `label` is "main", nothing when the saved state is full screen.
void restore_main_window_state(WindowGroup& g, std::string_view label, std::optional<bool> saved_fullscreen,
                               const std::filesystem::path& file);
// The same with the application's window group.
void restore_main_window_state(const framework::AppHandle& app, std::string_view label,
                               std::optional<bool> saved_fullscreen, const std::filesystem::path& file);
// The exit step: the save runs on the main thread; the caller does not wait.
void save_window_state_dispatch(WindowGroup& g, std::filesystem::path file);
void save_window_state_dispatch(const framework::AppHandle& app, std::filesystem::path file);

} // namespace merivane::window
