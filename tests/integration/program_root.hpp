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

    void SetUp() override;
    // The program's Chromium processes may still write in their profile for a moment after it ended:
    // the removal is tried again until the folder is gone.
    void TearDown() override;

    // The program's environment over that root: the user's configuration and data folders too, so
    // that no run reads or leaves a saved window state or a record in the real home.
    std::map<std::string, std::string> env() const;

    // Runs the program with --print-type-catalogue over the root: its whole standard output, which
    // must end with exit 0. Callers pass MERIVANE_BINARY, which only the sources naming it receive.
    std::string print_type_catalogue(const std::string& program) const;

    std::filesystem::path root;

private:
    std::string prefix_;
};

} // namespace merivane::testing
