#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_app.hpp"
#include "platform/crash/elevated_reg.hpp"
#include "platform/crash/machine_registry.hpp"
#include "plugins/crash_dumps/crash_dumps.hpp"
#include "support/random.hpp"

namespace merivane::crash_dumps::testing {

// A private temp folder, a private registry hive in it, and an application whose commands are
// the plugin's, registered for `executable` (whose LocalDumps key the switch then changes).
class CrashDumpsFixture {
public:
    explicit CrashDumpsFixture(std::filesystem::path executable = "/opt/merivane/merivane",
                               std::vector<std::string> windows = {"main", "settings"})
        : root(std::filesystem::temp_directory_path() / ("crash_dumps_test_" + random::hex_token(6))),
          executable_(std::move(executable)) {
        std::filesystem::create_directories(root / "local");
        platform::crash::set_local_machine_storage(root / "machine-registry.json");
        platform::crash::reset_elevation();
        app = std::make_unique<commands::testing::CommandApp>(
            [this](commands::CommandRegistry& r) {
                register_commands(r, {.local_data_folder = [this]() -> Result<std::filesystem::path> { return root / "local"; },
                                      .executable = [this]() -> Result<std::filesystem::path> { return executable_; }});
            },
            std::move(windows));
    }
    ~CrashDumpsFixture() {
        platform::crash::reset_elevation();
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    std::string subkey() const {
        return "SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\" + executable_.filename().string();
    }

    std::filesystem::path root;
    std::unique_ptr<commands::testing::CommandApp> app;

private:
    std::filesystem::path executable_;
};

} // namespace merivane::crash_dumps::testing
