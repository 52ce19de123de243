/*
 * Builds and tears down the isolated surroundings of a crash dump test. The constructor makes the
 * folder and then the application, whose registration callback receives the fixture's elevation
 * and returns the gate. Tests flip the switch through app and watch its effects through machine,
 * elevation and gate. Teardown goes in the reverse direction and deletes the folder last.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_app.hpp"
#include "platform/crash/elevated_reg.hpp"
#include "platform/crash/machine_registry.hpp"
#include "plugins/crash_dumps/crash_dumps.hpp"
#include "plugins/crash_dumps/toggle.hpp"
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
        app = std::make_unique<commands::testing::CommandApp>(
            [this](commands::CommandRegistry& r) {
                // The two path callbacks read root and executable_ through this, so the
                // application must be gone before those members are.
                gate = register_commands(r, {.local_data_folder = [this]() -> Result<std::filesystem::path> { return root / "local"; },
                                             .executable = [this]() -> Result<std::filesystem::path> { return executable_; },
                                             .elevation = elevation});
            },
            std::move(windows));
    }
    ~CrashDumpsFixture() {
        // Lets a switch that still waits at a held prompt finish before the application is
        // destroyed. The explicit reset is needed because executable_ is declared after app and
        // would otherwise be destroyed first.
        elevation->release_prompt();
        app.reset();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(root, ec);
    }

    std::string subkey() const {
        return "SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\" + executable_.filename().string();
    }

    // Must stay ahead of machine, whose initializer builds its path from root, just as machine
    // must precede elevation.
    std::filesystem::path root;
    // The fixture's own hive and prompt, which its application's switch uses.
    std::shared_ptr<platform::crash::MachineRegistry> machine =
        std::make_shared<platform::crash::MachineRegistry>(root / "machine-registry.json");
    std::shared_ptr<platform::crash::ElevatedReg> elevation = std::make_shared<platform::crash::ElevatedReg>(machine);
    std::shared_ptr<const ToggleGate> gate;
    std::unique_ptr<commands::testing::CommandApp> app;

private:
    std::filesystem::path executable_;
};

} // namespace merivane::crash_dumps::testing
