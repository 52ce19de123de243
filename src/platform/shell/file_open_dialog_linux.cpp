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

FileOpenDialog::FileOpenDialog() : portal_(file_open_portal(desktop_bus::SessionBus::connect_session(), choice_)) {}

FileOpenDialog::FileOpenDialog(std::shared_ptr<desktop_bus::SessionBus> bus) : portal_(file_open_portal(std::move(bus), choice_)) {}

FileOpenDialog::~FileOpenDialog() = default;

std::optional<std::vector<std::filesystem::path>> FileOpenDialog::show(const FileOpenDialogRequest& request) {
    if (portal_) {
        {
            std::lock_guard lock(mutex_);
            shown_.push_back(request);
        }
        desktop_bus::PortalFileRequest ask{.title = request.title, .multiple = request.multiple, .current_folder = request.start_folder};
        for (const auto& [name, patterns] : request.filters) ask.filters.push_back({name, file_open_patterns(patterns)});
        auto picked = portal_->run(ask);
        if (!picked) {
            log::warn("[file_open_dialog] the file chooser failed: {}", picked.error());
            return std::nullopt;
        }
        if (*picked && !request.multiple && (*picked)->size() > 1) (*picked)->resize(1);
        // An answer without a file is no choice.
        if (*picked && (*picked)->empty()) return std::nullopt;
        return std::move(*picked);
    }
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
