#include "platform/dialogs/file_dialog.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace merivane::platform::dialogs {

namespace {

struct ChooserRecord {
    std::uint32_t thread_id = 0;
    FileDialogOptions options;
    std::optional<std::vector<std::filesystem::path>> answer;
    bool closed = false;
};

struct ChooserTable {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    std::vector<ChooserRecord*> open;
};

ChooserTable& chooser_table() {
    static ChooserTable table;
    return table;
}

} // namespace

std::uint32_t current_thread_id() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

std::vector<std::filesystem::path> run_file_dialog(const FileDialogOptions& options) {
    auto& table = chooser_table();
    std::unique_lock lock(table.mutex);
    if (!table.hold) return {}; // no desktop to show it on: cancelled
    ChooserRecord record{.thread_id = current_thread_id(), .options = options};
    table.open.push_back(&record);
    table.changed.notify_all();
    table.changed.wait(lock, [&] { return record.answer.has_value() || record.closed; });
    std::erase(table.open, &record);
    table.changed.notify_all();
    return record.closed ? std::vector<std::filesystem::path>{} : std::move(*record.answer);
}

void close_thread_windows(std::uint32_t thread_id, std::uint64_t owner_window) {
    if (owner_window == 0) return;
    auto& table = chooser_table();
    std::lock_guard lock(table.mutex);
    for (auto* record : table.open)
        if (record->thread_id == thread_id && record->options.owner_window == owner_window) record->closed = true;
    table.changed.notify_all();
}

namespace stand_in {

void hold_dialogs(bool hold) {
    auto& table = chooser_table();
    std::lock_guard lock(table.mutex);
    table.hold = hold;
}

std::vector<OpenDialog> open_dialogs() {
    auto& table = chooser_table();
    std::lock_guard lock(table.mutex);
    std::vector<OpenDialog> out;
    for (const auto* record : table.open)
        if (!record->closed && !record->answer) out.push_back({record->thread_id, record->options});
    return out;
}

bool answer(std::uint32_t thread_id, std::vector<std::filesystem::path> paths) {
    auto& table = chooser_table();
    std::lock_guard lock(table.mutex);
    auto it = std::ranges::find_if(table.open, [&](const ChooserRecord* r) {
        return r->thread_id == thread_id && !r->closed && !r->answer;
    });
    if (it == table.open.end()) return false;
    (*it)->answer = std::move(paths);
    table.changed.notify_all();
    return true;
}

} // namespace stand_in

} // namespace merivane::platform::dialogs
