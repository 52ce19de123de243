#include "facilities_fixture.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "commands/install.hpp"
#include "commands/ports/agent_ports.hpp"
#include "commands/ports/browser_ports.hpp"
#include "commands/ports/file_ports.hpp"
#include "commands/ports/shell_ports.hpp"
#include "commands/ports/window_ports.hpp"
#include "plugins/facilities/install.hpp"
#include "testing/event_registry.hpp"

namespace merivane::facilities::testing {

ScratchFolder::ScratchFolder(const std::string& name) {
    // A parametrised case's name holds "/": one folder, not a folder inside another left behind.
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ranges::replace(test, '/', '_');
    path_ = fs::temp_directory_path() / ("facilities-" + name + "-" + std::to_string(::getpid()) + "-" + test);
    fs::remove_all(path_);
    fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path ScratchFolder::write(const fs::path& relative, const std::string& text) const {
    auto file = path_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    return file;
}

std::atomic<std::uintptr_t>& main_native_window() {
    static std::atomic<std::uintptr_t> window{0};
    return window;
}

ScreenshotPeers& screenshot_peers() {
    static ScreenshotPeers peers;
    return peers;
}

std::unique_ptr<commands::testing::CommandApp> facilities_app(
    std::function<std::optional<std::string>(const std::string&)> icon) {
    auto app = std::make_unique<commands::testing::CommandApp>([icon](commands::CommandRegistry& r, framework::Builder& builder) {
        commands::Install in(r);
        in.begin_area("files");
        in.provide(commands::ports::AppIcons{.icon_path = icon ? icon : [](const std::string&) -> std::optional<std::string> {
            return std::nullopt;
        }});
        in.begin_area("shell");
        in.provide(commands::ports::NativeWindows{
            .hwnd = [](std::string_view label) -> std::optional<std::uintptr_t> {
                if (label != "main" || main_native_window() == 0) return std::nullopt;
                return main_native_window().load();
            },
            .app_view = [](const std::string& app_id) -> std::optional<std::uintptr_t> {
                auto& p = screenshot_peers();
                std::lock_guard lock(p.mutex);
                auto it = p.views.find(app_id);
                return it == p.views.end() ? std::nullopt : std::optional<std::uintptr_t>(it->second);
            }});
        in.provide(commands::ports::ManagedNativeWindows{.forget_all = [] {}});
        // Only the screenshots' folder is this fixture's; the others fail as unknown.
        const auto no_folder = []() -> Result<std::filesystem::path> { return fail("no such folder in this fixture"); };
        const auto no_context = [](std::string_view) -> Result<std::filesystem::path> {
            return fail("no context folders in this fixture");
        };
        in.provide(commands::ports::ShellFolders{.root = no_folder,
                                                 .local_data_folder = no_folder,
                                                 .app_local_data = []() -> Result<std::filesystem::path> {
                                                     auto& p = screenshot_peers();
                                                     std::lock_guard lock(p.mutex);
                                                     if (p.local_data.empty()) return fail("no local data folder");
                                                     return p.local_data;
                                                 },
                                                 .context_path = no_context,
                                                 .context_downloads_path = no_context});
        in.begin_area("browser");
        in.provide(commands::ports::ViewFrames{.awaits_first_frame = [](const std::string& app_id) {
            auto& p = screenshot_peers();
            std::lock_guard lock(p.mutex);
            return p.awaiting_frame.contains(app_id);
        }});
        in.begin_area("db");
        in.provide(commands::ports::ReadonlyDatabase{
            .query = [](const framework::AppHandle&, std::string, std::vector<Json> params) -> Result<std::vector<Json>> {
                auto& p = screenshot_peers();
                std::lock_guard lock(p.mutex);
                p.queries.push_back(Json(params));
                if (p.database_failure) return fail(*p.database_failure);
                if (!p.context_id) return std::vector<Json>{};
                return std::vector<Json>{Json{{"context_id", *p.context_id}}};
            }});
        in.begin_area("facilities");
        install(in);
        if (auto done = in.complete(); !done) ADD_FAILURE() << done.error().render();
        in.manage_states(builder);
    });
    ::merivane::testing::mount_event_registry(app->handle());
    return app;
}

} // namespace merivane::facilities::testing
