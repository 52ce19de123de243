#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "commands/command_app.hpp"
#include "commands/install.hpp"
#include "commands/ports/file_ports.hpp"
#include "commands/ports/window_ports.hpp"
#include "plugins/facilities/install.hpp"

namespace merivane::facilities::testing {

namespace fs = std::filesystem;

// A folder of its own under the temporary folder, removed at the end.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() /
                ("facilities-" + name + "-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // Writes `text` to `relative`, making its folders.
    fs::path write(const fs::path& relative, const std::string& text) const {
        auto file = path_ / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
        return file;
    }

private:
    fs::path path_;
};

// The native window the "main" label names for the tooltips; 0: none.
inline std::atomic<std::uintptr_t>& main_native_window() {
    static std::atomic<std::uintptr_t> window{0};
    return window;
}

// The facilities' bodies in an application of their own, the icons port answering `icon`.
inline std::unique_ptr<commands::testing::CommandApp> facilities_app(
    std::function<std::optional<std::string>(const std::string&)> icon = nullptr) {
    return std::make_unique<commands::testing::CommandApp>([icon](commands::CommandRegistry& r) {
        commands::Install in(r);
        in.begin_area("files");
        in.provide(commands::ports::AppIcons{.icon_path = icon ? icon : [](const std::string&) -> std::optional<std::string> {
            return std::nullopt;
        }});
        in.begin_area("shell");
        in.provide(commands::ports::NativeWindows{.hwnd = [](std::string_view label) -> std::optional<std::uintptr_t> {
            if (label != "main" || main_native_window() == 0) return std::nullopt;
            return main_native_window().load();
        }});
        in.begin_area("facilities");
        install(in);
        if (auto done = in.complete(); !done) ADD_FAILURE() << done.error().render();
    });
}

} // namespace merivane::facilities::testing
