#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/engine.hpp"

namespace merivane::platform::dialogs {
class FileChooser;
}

namespace merivane::browser {

class TabService;
class SharedTabId;

// The file choosers a tab's pages ask for: the system's chooser over the tab's window, starting in
// the tab's context folder (its Downloads folder to save). The pages hear "browser-file-dialog-event"
// while it is open; hiding or closing the tab closes it, and the page's request is cancelled.

// Every entry split on ";" in order (empty parts kept), then adjacent duplicates removed.
std::vector<std::string> collect_dialog_extensions(const std::vector<std::string>& entries);

// The tab dialog registry of one tab service: which choosers are open for a tab (their thread and
// owner window), how many were announced but not registered yet, and whether the tab was hidden or
// closed meanwhile. Any thread; one lock held only inside each operation.
class TabDialogs {
public:
    // Thread id 0 announces a chooser; another registers it. False: it may not be shown.
    bool register_dialog(const std::string& tab_id, std::uint32_t thread_id, std::uint64_t owner_window);
    void unregister_dialog(const std::string& tab_id, std::uint32_t thread_id);
    // The tab was hidden or closed: its choosers (shown by `chooser`, when there is one) close,
    // announced ones are never shown.
    void close(platform::dialogs::FileChooser* chooser, const std::string& tab_id);

private:
    struct Record {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> registrations; // (owner window, thread)
        std::uint64_t pending = 0;
        bool closed = false;
    };
    std::mutex mutex_;
    std::map<std::string, Record, std::less<>> records_;
};

// The engine's request (main thread); true when the program's chooser answers it.
bool on_file_dialog(TabService& service, const std::string& tab_id, platform::engine::Ref<platform::engine::Browser> browser,
                    int mode, std::optional<std::string> title, std::optional<std::string> default_path,
                    std::optional<std::vector<std::string>> accept_filters,
                    std::optional<std::vector<std::string>> accept_extensions,
                    platform::engine::Ref<platform::engine::FileDialogCallback> callback);

} // namespace merivane::browser
