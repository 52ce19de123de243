#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"

namespace merivane::testing {

// The program started over a private root, with the main window's page connected to it. Callers
// pass MERIVANE_BINARY, which only the sources naming it receive.
// Sends one command over `ws` under the next id and reads until its reply, {"ok": ...} or
// {"err": ...}; every message read meanwhile is kept in `seen`.
Json call_program(framework::testing::WsClient& ws, int& next_id, std::vector<Json>& seen, const std::string& cmd,
                  const Json& args, std::chrono::milliseconds timeout);

class RunningProgramTest : public ProgramRootTest {
protected:
    RunningProgramTest(std::string prefix, std::string program);
    ~RunningProgramTest() override;

    void SetUp() override;
    void TearDown() override;

    // The reply to one command, {"ok": ...} or {"err": ...}; every message read meanwhile is kept in `seen`.
    Json call(const std::string& cmd, const Json& args, std::chrono::milliseconds timeout = std::chrono::seconds(15));

    std::size_t events_named(std::string_view name) const;

    // The live rows of a pool, by their "id", from a subscription's initial changes.
    std::map<std::string, Json> pool_rows(const std::string& name, const Json& context_id = nullptr);

    std::unique_ptr<ChildProcess> child;
    std::unique_ptr<framework::testing::WsClient> ws;
    // The main window's line: its token lets a test open another connection for the page.
    WindowLine window;
    std::vector<Json> seen;
    int next_id = 0;
    // Added to the program's environment; set before SetUp.
    std::map<std::string, std::string> extra_env;
    // Whether the program must end with exit 0 when the test stops it.
    bool expect_clean_exit = false;

private:
    std::string program_;
};

} // namespace merivane::testing
