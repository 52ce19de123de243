#pragma once

#include <filesystem>
#include <string_view>

#include "support/result.hpp"

namespace merivane::app {

// The application identifier: names the data folders and the single-instance objects.
inline constexpr std::string_view app_identifier = "com.merivane.merivane";

// The data root: APP_DATA_DIR when set and non-empty, else the user's local data folder
// (XDG_DATA_HOME, else ~/.local/share) joined with the identifier. Not created.
Result<std::filesystem::path> root_path();
// The user's local data folder of the application, independent of APP_DATA_DIR. Not created.
Result<std::filesystem::path> local_data_folder();
// The roaming configuration folder: XDG_CONFIG_HOME (else ~/.config) joined with the identifier;
// empty when neither variable is set. Not created.
std::filesystem::path roaming_folder();
// Where the application log goes when the logs folder cannot be resolved.
std::filesystem::path default_log_folder();

// The data root and the logs folder are private to the user.
inline constexpr unsigned private_folder_mode = 0700;

// Creates `path` (its parents with the default mode) as a folder of mode 0700. An existing folder
// is set to 0700 only when `tighten_existing` and it belongs to the effective user. Errors read
// "<operation>: failed to create <path>: <reason>".
Result<std::filesystem::path> ensure_private_folder(std::string_view operation, const std::filesystem::path& path,
                                                    bool tighten_existing);
// root_path, created 0700. The application's own folder is also set to 0700 when it exists with
// a wider mode; a folder named by APP_DATA_DIR keeps the mode it has.
Result<std::filesystem::path> ensure_data_root();

// root_path + "logs", created on demand below ensure_data_root, mode 0700 (also when it exists).
Result<std::filesystem::path> logs_path();
// root_path + "User Data" (the browser engine's data root), created on demand below
// ensure_data_root.
Result<std::filesystem::path> user_data_path();
// user_data_path + name; the name may hold only ASCII letters, digits, "_" and "-".
Result<std::filesystem::path> profile_path(std::string_view name);

// The framework's local data folder of the application; needs the application handle.
Result<std::filesystem::path> app_local_data_path();
// app_local_data_path + id (same character rule as profile names). Not created.
Result<std::filesystem::path> context_path(std::string_view id);
// context_path + "Downloads", created on demand.
Result<std::filesystem::path> context_downloads_path(std::string_view id);
// app_local_data_path + "favicons", created on demand.
Result<std::filesystem::path> favicons_path();

// True when `id` holds only ASCII letters, digits, "_" and "-" (the empty id passes).
bool is_safe_folder_name(std::string_view id);

} // namespace merivane::app
