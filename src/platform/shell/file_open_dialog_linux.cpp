#include "platform/shell/file_open_dialog.hpp"

namespace merivane::platform::shell {

std::optional<std::vector<std::filesystem::path>> FileOpenDialog::show(const FileOpenDialogRequest& request) {
    std::lock_guard lock(mutex_);
    shown_.push_back(request);
    if (picks_.empty()) return std::nullopt;
    auto pick = std::move(picks_.front());
    picks_.pop_front();
    if (pick && !request.multiple && pick->size() > 1) pick->resize(1);
    return pick;
}

void FileOpenDialog::script_pick(std::optional<std::vector<std::filesystem::path>> paths) {
    std::lock_guard lock(mutex_);
    picks_.push_back(std::move(paths));
}

std::vector<FileOpenDialogRequest> FileOpenDialog::shown_dialogs() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

} // namespace merivane::platform::shell
