#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "integration/child_process.hpp"
#include "support/random.hpp"
#include "testing/poll.hpp"

namespace merivane::testing {

// A private data root and runtime folder per test, so that runs of the program never meet.
class ProgramRootTest : public ::testing::Test {
protected:
    explicit ProgramRootTest(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        root = std::filesystem::temp_directory_path() / (prefix_ + random::hex_token(6));
        std::filesystem::create_directories(root / "data");
        std::filesystem::create_directories(root / "run");
        std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    }
    // The program's Chromium processes may still write in their profile for a moment after it ended:
    // the removal is tried again until the folder is gone.
    void TearDown() override {
        std::error_code error;
        const bool removed = poll_until([&] {
            std::filesystem::remove_all(root, error);
            return !std::filesystem::exists(root);
        }, std::chrono::seconds(20));
        EXPECT_TRUE(removed) << "could not remove " << root << ": " << error.message();
    }

    // The program's environment over that root: the user's configuration and data folders too, so
    // that no run reads or leaves a saved window state or a record in the real home.
    std::map<std::string, std::string> env() const {
        return {{"APP_DATA_DIR", (root / "data").string()},
                {"XDG_RUNTIME_DIR", (root / "run").string()},
                {"XDG_CONFIG_HOME", (root / "config").string()},
                {"XDG_DATA_HOME", (root / "share").string()},
                {"MERIVANE_LOG_LEVEL", "info"}};
    }

    // Runs the program with --print-type-catalogue over the root: its whole standard output, which
    // must end with exit 0. Callers pass MERIVANE_BINARY, which only the sources naming it receive.
    std::string print_type_catalogue(const std::string& program) const {
        using namespace std::chrono_literals;
        ChildProcess child(program, {"--print-type-catalogue"}, env(), root.string());
        std::string out;
        while (auto line = child.read_line(20s)) out += *line + "\n";
        auto code = child.wait(20s);
        EXPECT_EQ(code, 0) << child.stderr_text();
        return out;
    }

    std::filesystem::path root;

private:
    std::string prefix_;
};

} // namespace merivane::testing
