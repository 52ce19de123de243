#include "plugins/browser/dialogs.hpp"

#include "support/log.hpp"

#include <algorithm>

#include "platform/dialogs/file_dialog.hpp"
#include "plugins/browser/active_context.hpp"
#include "plugins/browser/tab_service.hpp"

namespace merivane::browser {

namespace {

namespace engine = platform::engine;
namespace dlg = platform::dialogs;

constexpr std::string_view kSupportedFiles = "Supported files";
constexpr std::string_view kAllFiles = "All files";

// What the chooser task needs; the callback is answered on the main thread.
struct ChooserRequest {
    std::uint64_t owner_window = 0;
    std::string tab_id;
    std::filesystem::path start_folder;
    std::vector<std::string> extensions;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    engine::Ref<engine::FileDialogCallback> callback;
    int mode = 0;
    bool announced = false;
};

std::string dialog_pattern(const std::string& entry) {
    if (entry.empty()) return "*";
    if (entry.front() == '.') return "*" + entry;
    return entry; // a MIME type or a pattern as the page gave it
}

void finish_file_dialog(std::optional<std::vector<std::filesystem::path>> paths,
                        engine::Ref<engine::FileDialogCallback> callback) {
    if (!callback) return;
    if (!paths || paths->empty()) {
        callback->cancel();
        return;
    }
    std::vector<std::string> list;
    for (const auto& p : *paths) list.push_back(p.native());
    callback->cont(std::move(list));
}

// The chooser task, on a worker that may block.
void run_chooser(std::weak_ptr<TabService> weak, ChooserRequest request) {
    const auto thread = dlg::current_thread_id();
    std::optional<std::vector<std::filesystem::path>> paths;
    auto service = weak.lock();
    if (service && request.announced && service->dialogs().register_dialog(request.tab_id, thread, request.owner_window)) {
        service->events().file_dialog_state(request.tab_id, true);
        dlg::FileDialogOptions options{.mode = static_cast<dlg::FileDialogMode>(
                                           request.mode >= 0 && request.mode <= 3 ? request.mode : 0),
                                       .start_folder = request.start_folder,
                                       .title = request.title,
                                       .owner_window = request.owner_window};
        if (request.mode == 3 && request.default_path) {
            auto name = std::filesystem::path(*request.default_path).filename().string();
            if (!name.empty()) options.suggested_name = name;
        }
        if (!request.extensions.empty()) {
            dlg::FileDialogFilter supported{.name = std::string(kSupportedFiles)};
            for (const auto& e : request.extensions) supported.patterns.push_back(dialog_pattern(e));
            options.filters.push_back(std::move(supported));
            options.filters.push_back({.name = std::string(kAllFiles), .patterns = {"*"}});
        }
        auto chooser = service->environment().file_chooser;
        service.reset(); // not held while the chooser is open
        auto chosen = chooser->run(options);
        if (!chosen.empty()) paths = std::move(chosen);
        if ((service = weak.lock())) {
            service->events().file_dialog_state(request.tab_id, false);
            service->dialogs().unregister_dialog(request.tab_id, thread);
        }
    }
    if (!service) service = weak.lock();
    if (!service) {
        // The engine went with the service: the callback is left unanswered, never released here.
        (void)request.callback.take();
        return;
    }
    service->main_dispatch().run_on_main([paths = std::move(paths), callback = std::move(request.callback)]() mutable {
        finish_file_dialog(std::move(paths), std::move(callback));
        callback.reset();
    });
}

} // namespace

std::vector<std::string> collect_dialog_extensions(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        std::size_t start = 0;
        for (;;) {
            const auto semi = entry.find(';', start);
            std::string part = entry.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
            if (out.empty() || out.back() != part) out.push_back(std::move(part));
            if (semi == std::string::npos) break;
            start = semi + 1;
        }
    }
    return out;
}

bool TabDialogs::register_dialog(const std::string& tab_id, std::uint32_t thread_id, std::uint64_t owner_window) {
    std::lock_guard lock(mutex_);
    auto& record = records_[tab_id];
    if (record.closed) {
        if (thread_id != 0 && record.pending > 0) --record.pending;
        if (record.registrations.empty() && record.pending == 0) records_.erase(tab_id);
        return false;
    }
    if (thread_id == 0) {
        ++record.pending;
        return true;
    }
    if (record.pending > 0) --record.pending;
    record.registrations.emplace_back(owner_window, thread_id);
    return true;
}

void TabDialogs::unregister_dialog(const std::string& tab_id, std::uint32_t thread_id) {
    std::lock_guard lock(mutex_);
    auto it = records_.find(tab_id);
    if (it == records_.end()) return;
    std::erase_if(it->second.registrations, [&](const auto& r) { return r.second == thread_id; });
    if (it->second.registrations.empty() && it->second.pending == 0) records_.erase(it);
}

void TabDialogs::close(dlg::FileChooser* chooser, const std::string& tab_id) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> taken;
    {
        std::lock_guard lock(mutex_);
        auto it = records_.find(tab_id);
        if (it == records_.end()) return;
        it->second.closed = true;
        taken = std::exchange(it->second.registrations, {});
    }
    if (chooser)
        for (const auto& [owner, thread] : taken) chooser->close_thread_windows(thread, owner);
}

bool on_file_dialog(TabService& service, const std::string& tab_id, engine::Ref<engine::Browser> browser, int mode,
                    std::optional<std::string> title, std::optional<std::string> default_path,
                    std::optional<std::vector<std::string>> accept_filters,
                    std::optional<std::vector<std::string>> accept_extensions,
                    engine::Ref<engine::FileDialogCallback> callback) {
    service.main_thread().assert_on_owner("on_file_dialog");
    if (!browser || !callback) {
        log::error("BrowserDialogHandler::on_file_dialog: missing parameters");
        return false;
    }
    std::optional<std::string> context;
    if (auto tab = service.tab_context_and_profile(tab_id)) context = tab->context_id;
    if (!context) context = service.environment().active_context->active_context_id();
    if (!context) {
        log::warn("BrowserDialogHandler::on_file_dialog: tab '{}' has no context and none is active, default dialog",
                  tab_id);
        return false;
    }
    const auto& env = service.environment();
    const auto& resolve = mode == 3 ? env.context_downloads_path : env.context_path;
    auto folder = resolve(*context);
    if (!folder) {
        log::error("BrowserDialogHandler::on_file_dialog: {}", folder.error().render());
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec) {
        log::debug("BrowserDialogHandler::on_file_dialog: cannot create '{}': {}", folder->string(), ec.message());
        return false;
    }
    ChooserRequest request{.tab_id = tab_id,
                           .start_folder = *folder,
                           .title = title && !title->empty() ? title : std::nullopt,
                           .default_path = std::move(default_path),
                           .callback = std::move(callback),
                           .mode = mode};
    request.extensions = collect_dialog_extensions(accept_extensions.value_or(std::vector<std::string>{}));
    if (request.extensions.empty())
        request.extensions = collect_dialog_extensions(accept_filters.value_or(std::vector<std::string>{}));
    if (auto host = browser->host()) request.owner_window = host->window_handle();
    request.announced = service.dialogs().register_dialog(tab_id, 0, request.owner_window);
    env.spawn_blocking([weak = service.weak_from_this(), request = std::move(request)]() mutable {
        run_chooser(std::move(weak), std::move(request));
    });
    return true;
}

} // namespace merivane::browser
