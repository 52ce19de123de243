/*
 * Opens file dialogs through the desktop portal when one can be connected at construction, and
 * otherwise answers from a queue of scripted picks. Both show() and choose() go through ask(),
 * which records the request and fetches the raw answer; they differ in how they reduce it. The
 * mutex guards the queue and the record of requests, while the portal pointer and the choice text
 * are set during construction and not reassigned here.
 */
#include "platform/shell/file_open_dialog.hpp"

#include "platform/desktop_bus/file_chooser_portal.hpp"
#include "platform/desktop_bus/session_bus.hpp"
#include <fmt/format.h>

#include "support/log.hpp"

namespace merivane::platform::shell {
namespace {

std::unique_ptr<desktop_bus::FileChooserPortal> file_open_portal(Result<std::shared_ptr<desktop_bus::SessionBus>> bus, std::string& choice) {
    if (!bus) {
        choice = fmt::format("[file_open_dialog] {}: file-open dialogs are the stand-in's", bus.error());
        return nullptr;
    }
    if (!*bus) {
        choice = fmt::format("[file_open_dialog] no session bus: file-open dialogs are the stand-in's");
        return nullptr;
    }
    auto portal = desktop_bus::FileChooserPortal::connect(std::move(*bus));
    if (!portal) {
        choice = fmt::format("[file_open_dialog] no file chooser portal ({}): file-open dialogs are the stand-in's", portal.error());
        return nullptr;
    }
    choice = fmt::format("[file_open_dialog] file-open dialogs are the desktop portal's file chooser");
    return std::move(*portal);
}

// "*.csv;*.txt" as its patterns.
std::vector<std::string> file_open_patterns(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The bound includes list.size() so that a trailing ";" leads to one last empty piece, which
    // is dropped before the loop breaks: "*.csv;" gives just "*.csv".
    while (start <= list.size()) {
        auto end = list.find(';', start);
        auto piece = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) out.push_back(std::move(piece));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

} // namespace

// file_open_portal writes choice_ while portal_ is being initialised, so choice_ must stay
// declared before portal_ in the class; otherwise it would be assigned before its own
// construction.
FileOpenDialog::FileOpenDialog() : portal_(file_open_portal(desktop_bus::SessionBus::connect_session(), choice_)) {}

FileOpenDialog::FileOpenDialog(std::shared_ptr<desktop_bus::SessionBus> bus) : portal_(file_open_portal(std::move(bus), choice_)) {}

FileOpenDialog::~FileOpenDialog() = default;

FileOpenAnswer FileOpenDialog::ask(const FileOpenDialogRequest& request) {
    if (portal_) {
        {
            // The lock covers just the record: the portal call below waits for the user, and
            // holding the mutex would block shown_dialogs() and script_pick() for that long.
            std::lock_guard lock(mutex_);
            shown_.push_back(request);
        }
        desktop_bus::PortalFileRequest ask{.title = request.title, .multiple = request.multiple, .current_folder = request.start_folder};
        for (const auto& [name, patterns] : request.filters) ask.filters.push_back({name, file_open_patterns(patterns)});
        return portal_->choose(ask);
    }
    std::lock_guard lock(mutex_);
    shown_.push_back(request);
    // With no pick queued the dialog counts as cancelled, which is a successful answer holding
    // nothing, not a failure.
    if (picks_.empty()) return std::optional<std::vector<FileSelection>>{};
    auto pick = std::move(picks_.front());
    picks_.pop_front();
    return pick;
}

std::optional<std::vector<std::filesystem::path>> FileOpenDialog::show(const FileOpenDialogRequest& request) {
    auto answer = ask(request);
    if (!answer) {
        log::warn("[file_open_dialog] the file chooser failed: {}", answer.error());
        return std::nullopt;
    }
    if (!*answer) return std::nullopt;
    // Only local files are a choice; an answer without one is none.
    std::vector<std::filesystem::path> paths;
    for (auto& selection : **answer)
        if (selection) paths.push_back(std::move(*selection));
    // Trimmed after non-local selections are dropped, so a single-choice answer of a failed
    // selection followed by /a/b.csv still yields /a/b.csv. choose() trims the raw list and would
    // return the failed selection.
    if (!request.multiple && paths.size() > 1) paths.resize(1);
    if (paths.empty()) return std::nullopt;
    return paths;
}

FileOpenAnswer FileOpenDialog::choose(const FileOpenDialogRequest& request) {
    auto answer = ask(request);
    if (!answer || !*answer) return answer;
    if (!request.multiple && (*answer)->size() > 1) (*answer)->resize(1);
    // An answer without a selection is no choice.
    if ((*answer)->empty()) return std::optional<std::vector<FileSelection>>{};
    return answer;
}

void FileOpenDialog::script_pick(std::optional<std::vector<std::filesystem::path>> paths) {
    std::optional<std::vector<FileSelection>> selections;
    // Each path becomes a successful selection. An empty list stays distinct from nullopt in the
    // queue, but show() and choose() both turn it into no choice.
    if (paths) selections.emplace(paths->begin(), paths->end());
    std::lock_guard lock(mutex_);
    picks_.push_back(std::move(selections));
}

std::vector<FileOpenDialogRequest> FileOpenDialog::shown_dialogs() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

} // namespace merivane::platform::shell
