/*
 * Shows the desktop portal's file chooser, or, when no portal can be reached, models an open
 * chooser as a record waiting on a condition variable. Which of the two is used is settled once,
 * at construction. A call that waits keeps its record on its own stack and lists it in open_ under
 * mutex_, which is how other threads find it to close or answer it.
 */
#include "platform/dialogs/file_dialog.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "platform/desktop_bus/file_chooser_portal.hpp"
#include "platform/desktop_bus/session_bus.hpp"
#include <fmt/format.h>

#include "support/log.hpp"

namespace merivane::platform::dialogs {

// Lives on the stack of the waiting call, so other threads may use a pointer to it only under
// mutex_ and while it is still in open_.
struct FileChooser::Record {
    std::uint32_t thread_id = 0;
    FileDialogOptions options;
    std::optional<std::vector<std::filesystem::path>> answer;
    bool closed = false;
    std::string portal_handle; // the portal's request, once it is up
};

namespace {

std::unique_ptr<desktop_bus::FileChooserPortal> file_chooser_portal(Result<std::shared_ptr<desktop_bus::SessionBus>> bus, std::string& choice) {
    if (!bus) {
        choice = fmt::format("[file_chooser] {}: file choosers are the stand-in's", bus.error());
        return nullptr;
    }
    if (!*bus) {
        choice = fmt::format("[file_chooser] no session bus: file choosers are the stand-in's");
        return nullptr;
    }
    auto portal = desktop_bus::FileChooserPortal::connect(std::move(*bus));
    if (!portal) {
        choice = fmt::format("[file_chooser] no file chooser portal ({}): file choosers are the stand-in's", portal.error());
        return nullptr;
    }
    choice = fmt::format("[file_chooser] file choosers are the desktop portal's");
    return std::move(*portal);
}

} // namespace

std::uint32_t current_thread_id() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

// choice_ is declared before portal_, so it is already constructed when this initializer writes to
// it; swapping the two members would break that.
FileChooser::FileChooser() : portal_(file_chooser_portal(desktop_bus::SessionBus::connect_session(), choice_)) {}
FileChooser::FileChooser(std::shared_ptr<desktop_bus::SessionBus> bus) : portal_(file_chooser_portal(std::move(bus), choice_)) {}
FileChooser::~FileChooser() = default;

std::vector<std::filesystem::path> FileChooser::run_portal(const FileDialogOptions& options) {
    desktop_bus::PortalFileRequest ask{.save = options.mode == FileDialogMode::Save,
                                       .title = options.title.value_or(""),
                                       .multiple = options.mode == FileDialogMode::OpenFiles,
                                       .directory = options.mode == FileDialogMode::OpenFolder,
                                       .current_name = options.suggested_name};
    for (const auto& f : options.filters) ask.filters.push_back({f.name, f.patterns});
    if (!options.start_folder.empty()) ask.current_folder = options.start_folder;
    Record record{.thread_id = current_thread_id(), .options = options};
    {
        std::lock_guard lock(mutex_);
        open_.push_back(&record);
    }
    // A close that comes before the handle is known finds portal_handle empty and can only set
    // closed. The callback therefore stores the handle and reads closed under one lock, so that
    // whichever side comes second closes the request.
    auto picked = portal_->run(ask, [&](const std::string& handle) {
        bool closed = false;
        {
            std::lock_guard lock(mutex_);
            record.portal_handle = handle;
            closed = record.closed;
        }
        // Closed while it came up.
        if (closed) portal_->close(handle);
    });
    {
        std::lock_guard lock(mutex_);
        std::erase(open_, &record);
    }
    if (!picked) {
        log::warn("[file_chooser] the file chooser failed: {}", picked.error());
        return {};
    }
    // The record has left open_, so no other thread can reach it and closed is read without the
    // lock. An empty inner optional means nothing was chosen, which is not logged as a failure.
    if (!*picked || record.closed) return {};
    return std::move(**picked);
}

std::vector<std::filesystem::path> FileChooser::run(const FileDialogOptions& options) {
    if (portal_) return run_portal(options);
    std::unique_lock lock(mutex_);
    if (!hold_) return {}; // no desktop to show it on: cancelled
    Record record{.thread_id = current_thread_id(), .options = options};
    open_.push_back(&record);
    changed_.notify_all();
    // Waiting releases the mutex, which lets answer and close_thread_windows in. hold_ is not part
    // of the condition: turning it off leaves a chooser that already waits open.
    changed_.wait(lock, [&] { return record.answer.has_value() || record.closed; });
    std::erase(open_, &record);
    changed_.notify_all();
    // A close that arrives after the answer but before this thread wakes still wins, and the
    // answered paths are dropped.
    return record.closed ? std::vector<std::filesystem::path>{} : std::move(*record.answer);
}

void FileChooser::close_thread_windows(std::uint32_t thread_id, std::uint64_t owner_window) {
    if (owner_window == 0) return;
    // Handles are copied out because a record may be gone once the mutex is released. The portal
    // is then called without the mutex, which the callback in run_portal takes too.
    std::vector<std::string> handles;
    {
        std::lock_guard lock(mutex_);
        for (auto* record : open_) {
            if (record->thread_id != thread_id || record->options.owner_window != owner_window) continue;
            record->closed = true;
            if (!record->portal_handle.empty()) handles.push_back(record->portal_handle);
        }
        changed_.notify_all();
    }
    for (const auto& handle : handles) portal_->close(handle);
}

void FileChooser::hold_dialogs(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
}

std::vector<FileChooser::OpenDialog> FileChooser::open_dialogs() const {
    std::lock_guard lock(mutex_);
    std::vector<OpenDialog> out;
    for (const auto* record : open_)
        if (!record->closed && !record->answer) out.push_back({record->thread_id, record->options});
    return out;
}

bool FileChooser::answer(std::uint32_t thread_id, std::vector<std::filesystem::path> paths) {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find_if(open_, [&](const Record* r) { return r->thread_id == thread_id && !r->closed && !r->answer; });
    if (it == open_.end()) return false;
    (*it)->answer = std::move(paths);
    changed_.notify_all();
    return true;
}

} // namespace merivane::platform::dialogs
