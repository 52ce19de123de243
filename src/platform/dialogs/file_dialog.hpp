#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The system's file chooser: modal to its owner window, it blocks the calling thread until the
// user answers or the chooser is closed.
namespace merivane::platform::desktop_bus {
class FileChooserPortal;
class SessionBus;
} // namespace merivane::platform::desktop_bus

namespace merivane::platform::dialogs {

enum class FileDialogMode { OpenFile = 0, OpenFiles = 1, OpenFolder = 2, Save = 3 };

struct FileDialogFilter {
    std::string name;
    std::vector<std::string> patterns; // "*.png", "*"
};

struct FileDialogOptions {
    FileDialogMode mode = FileDialogMode::OpenFile;
    std::filesystem::path start_folder;
    std::optional<std::string> suggested_name; // save mode
    std::optional<std::string> title;
    std::vector<FileDialogFilter> filters;
    std::uint64_t owner_window = 0; // 0: none
};

// The calling thread's id, as the chooser records it (never 0).
std::uint32_t current_thread_id();

// The system's file chooser, one object per application (made by the area that shows it and
// managed as its state): the desktop portal's file chooser when the session bus has one. Otherwise
// the stand-in keeps a record of each open chooser; unless held it cancels at once, and a held
// chooser waits for `answer` or a close. Thread-safe.
class FileChooser {
public:
    // The portal of the session bus, or the stand-in (told by choice()).
    FileChooser();
    // The portal on `bus` (null: the stand-in), or the stand-in when it has none.
    explicit FileChooser(std::shared_ptr<desktop_bus::SessionBus> bus);
    ~FileChooser();
    FileChooser(const FileChooser&) = delete;
    FileChooser& operator=(const FileChooser&) = delete;

    bool on_desktop() const { return portal_ != nullptr; }
    // Which of the two is in use and why, for the start-up log.
    const std::string& choice() const { return choice_; }

    struct OpenDialog {
        std::uint32_t thread_id = 0;
        FileDialogOptions options;
    };

    // Shows the chooser and waits; the chosen paths, none when cancelled or closed.
    std::vector<std::filesystem::path> run(const FileDialogOptions& options);
    // Closes the top-level windows of `thread_id` whose owner is `owner_window` (a window close
    // message): an open chooser there ends with no paths. An owner of 0 closes nothing.
    void close_thread_windows(std::uint32_t thread_id, std::uint64_t owner_window);

    // Test-facing. While held, choosers wait for `answer` or a close instead of cancelling.
    void hold_dialogs(bool hold);
    std::vector<OpenDialog> open_dialogs() const;
    // Answers the chooser of the thread (no paths: cancelled); false when it has none open.
    bool answer(std::uint32_t thread_id, std::vector<std::filesystem::path> paths);

private:
    struct Record;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    std::vector<Record*> open_;
    std::string choice_;
    std::unique_ptr<desktop_bus::FileChooserPortal> portal_;

    std::vector<std::filesystem::path> run_portal(const FileDialogOptions& options);
};

} // namespace merivane::platform::dialogs
