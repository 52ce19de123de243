#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace merivane::platform::desktop_bus {
class FileChooserPortal;
class SessionBus;
} // namespace merivane::platform::desktop_bus

namespace merivane::platform::shell {

// What the system's file-open dialog is asked for.
struct FileOpenDialogRequest {
    // Label of the owning window.
    std::string owner_label;
    // The dialog's title; empty: the system's.
    std::string title;
    // Folder the dialog opens in; none: the system's choice.
    std::optional<std::filesystem::path> start_folder;
    bool multiple = false;
    // Named patterns in the dialog's order, such as {"CSV", "*.csv"}; none: every file.
    std::vector<std::pair<std::string, std::string>> filters;
};

// One selection of the dialog: its local file's path, or why it is none (a location that is no
// local file).
using FileSelection = Result<std::filesystem::path>;
// What the dialog answered: its selections in order, nothing when the user cancelled or chose
// nothing, or the dialog's failure.
using FileOpenAnswer = Result<std::optional<std::vector<FileSelection>>>;

// The system's file-open dialog, one object per application (made by the area that shows it and
// managed as its state): the desktop portal's file chooser when the session bus has one; otherwise
// the stand-in, where every dialog is cancelled unless a pick is scripted. Thread-safe.
class FileOpenDialog {
public:
    // The portal of the session bus, or the stand-in (told by choice()).
    FileOpenDialog();
    // The portal on `bus` (null: the stand-in), or the stand-in when it has none.
    explicit FileOpenDialog(std::shared_ptr<desktop_bus::SessionBus> bus);
    ~FileOpenDialog();
    FileOpenDialog(const FileOpenDialog&) = delete;
    FileOpenDialog& operator=(const FileOpenDialog&) = delete;

    bool on_desktop() const { return portal_ != nullptr; }
    // Which of the two is in use and why, for the start-up log.
    const std::string& choice() const { return choice_; }

    // Shows the dialog and waits for the user: the chosen paths in the dialog's order, or nothing
    // when the dialog was closed or could not open. Blocking: call it from the blocking pool.
    std::optional<std::vector<std::filesystem::path>> show(const FileOpenDialogRequest& request);
    // The same with what show() leaves out: each selection, also one that is no local file, and
    // the failure of a dialog that could not open or ended without an answer (the portal's
    // error). One selection at most unless `multiple`. Blocking.
    FileOpenAnswer choose(const FileOpenDialogRequest& request);

    // Test-facing (stand-in). The next dialog answers `paths` (nothing: cancelled) as the user's choice;
    // picks queue up in order.
    void script_pick(std::optional<std::vector<std::filesystem::path>> paths);
    // The dialogs shown so far, oldest first.
    std::vector<FileOpenDialogRequest> shown_dialogs() const;

private:
    // The portal's or the script's answer as it came.
    FileOpenAnswer ask(const FileOpenDialogRequest& request);

    mutable std::mutex mutex_;
    std::deque<FileOpenAnswer> picks_;
    std::vector<FileOpenDialogRequest> shown_;
    std::string choice_;
    std::unique_ptr<desktop_bus::FileChooserPortal> portal_;
};

} // namespace merivane::platform::shell
