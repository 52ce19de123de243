#include "platform/dialogs/file_dialog.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace merivane::platform::dialogs {

struct FileChooser::Record {
    std::uint32_t thread_id = 0;
    FileDialogOptions options;
    std::optional<std::vector<std::filesystem::path>> answer;
    bool closed = false;
};

std::uint32_t current_thread_id() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

std::vector<std::filesystem::path> FileChooser::run(const FileDialogOptions& options) {
    std::unique_lock lock(mutex_);
    if (!hold_) return {}; // no desktop to show it on: cancelled
    Record record{.thread_id = current_thread_id(), .options = options};
    open_.push_back(&record);
    changed_.notify_all();
    changed_.wait(lock, [&] { return record.answer.has_value() || record.closed; });
    std::erase(open_, &record);
    changed_.notify_all();
    return record.closed ? std::vector<std::filesystem::path>{} : std::move(*record.answer);
}

void FileChooser::close_thread_windows(std::uint32_t thread_id, std::uint64_t owner_window) {
    if (owner_window == 0) return;
    std::lock_guard lock(mutex_);
    for (auto* record : open_)
        if (record->thread_id == thread_id && record->options.owner_window == owner_window) record->closed = true;
    changed_.notify_all();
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
