#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/browser/tab_service.hpp"
#include "types/error.hpp"

// Closing the tabs of a context or of a browser profile, and removing a profile's engine data.
// Callable from any thread but the main thread (they wait for the tabs to leave the store; checked).
namespace merivane::browser {

inline constexpr std::chrono::milliseconds kTabCloseWait{5000};

struct ClosedContextTab {
    types::events::CloseBrowserTabResult result;
    std::optional<std::string> context_id;
};

// Closes the selected tabs (label prefixes the log lines), waits at most `wait` for them to leave
// the store, and answers the results of the tabs that are not temporary agent tabs.
std::vector<ClosedContextTab> close_tab_selection(TabService& service, std::string_view label,
                                                  const std::vector<TabService::SelectedTab>& selected,
                                                  std::chrono::milliseconds wait = kTabCloseWait);

std::vector<types::events::CloseBrowserTabResult> close_context_tabs(TabService& service, const std::string& context_id,
                                                                     std::chrono::milliseconds wait = kTabCloseWait);
// Closes the context's tabs of other profiles and tells the context's page which closed.
std::vector<types::events::CloseBrowserTabResult> switch_context_profile(TabService& service, const std::string& context_id,
                                                                         const std::string& profile_id,
                                                                         std::chrono::milliseconds wait = kTabCloseWait);
// After the profile's row is gone: closes its tabs (each context's page told), then deletes its
// engine data. Failures are logged; a folder that could not be removed is recorded and removed at
// the next start.
void remove_profile_tabs_and_data(TabService& service, const std::string& profile_id,
                                  std::chrono::milliseconds wait = kTabCloseWait);

// Deletes the profile's engine data: its request context is released and its folder removed.
// Errors 501 (no engine), 502 (the folder stayed), 503 (no answer from the main thread).
// `remove_folder` removes a folder and answers whether it is gone (default: the file system's).
using FolderRemover = std::function<bool(const std::filesystem::path&)>;
Result<> delete_cef_profile(TabService& service, const std::string& profile_id,
                                                     const FolderRemover& remove_folder = {});

// The list of profile folders whose removal failed, kept beside them ("Profiles" folder).
inline constexpr std::string_view kPendingProfileRemovals = "pending-removals.json";
// Removes the folders the list names (only folders inside `profiles_root`), then the list.
void remove_pending_profile_folders(const std::filesystem::path& profiles_root);

} // namespace merivane::browser
