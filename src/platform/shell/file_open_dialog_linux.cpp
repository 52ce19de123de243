#include "platform/shell/file_open_dialog.hpp"

#include <deque>
#include <mutex>

namespace merivane::platform::shell {

namespace {
struct FileOpenDialogScript {
    std::mutex mutex;
    std::deque<std::optional<std::vector<std::filesystem::path>>> picks;
    std::vector<FileOpenDialogRequest> shown;
};

FileOpenDialogScript& file_open_dialog_script() {
    static FileOpenDialogScript script;
    return script;
}
} // namespace

std::optional<std::vector<std::filesystem::path>> show_file_open_dialog(const FileOpenDialogRequest& request) {
    auto& script = file_open_dialog_script();
    std::lock_guard lock(script.mutex);
    script.shown.push_back(request);
    if (script.picks.empty()) return std::nullopt;
    auto pick = std::move(script.picks.front());
    script.picks.pop_front();
    if (pick && !request.multiple && pick->size() > 1) pick->resize(1);
    return pick;
}

namespace stand_in {
void script_pick(std::optional<std::vector<std::filesystem::path>> paths) {
    auto& script = file_open_dialog_script();
    std::lock_guard lock(script.mutex);
    script.picks.push_back(std::move(paths));
}

std::vector<FileOpenDialogRequest> shown_dialogs() {
    auto& script = file_open_dialog_script();
    std::lock_guard lock(script.mutex);
    return script.shown;
}

void reset() {
    auto& script = file_open_dialog_script();
    std::lock_guard lock(script.mutex);
    script.picks.clear();
    script.shown.clear();
}
} // namespace stand_in

} // namespace merivane::platform::shell
