#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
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
class RunningProgramTest : public ProgramRootTest {
protected:
    RunningProgramTest(std::string prefix, std::string program)
        : ProgramRootTest(std::move(prefix)), program_(std::move(program)) {}

    void SetUp() override {
        using namespace std::chrono_literals;
        ProgramRootTest::SetUp();
        auto environment = env();
        for (const auto& [name, value] : extra_env) environment[name] = value;
        child = std::make_unique<ChildProcess>(program_, std::vector<std::string>{}, environment, root.string());
        const auto window = first_window_line(*child, 30s);
        ASSERT_TRUE(window.has_value()) << child->stderr_text();
        auto connected = framework::testing::WsClient::connect(window->port, "/ipc?token=" + window->token);
        ASSERT_TRUE(connected.has_value()) << connected.error().render();
        ws = std::move(*connected);
    }

    void TearDown() override {
        using namespace std::chrono_literals;
        if (child) {
            child->signal(SIGTERM);
            const auto code = child->wait(30s);
            if (expect_clean_exit) EXPECT_EQ(code, 0);
        }
        ProgramRootTest::TearDown();
    }

    // The reply to one command, {"ok": ...} or {"err": ...}; every message read meanwhile is kept in `seen`.
    Json call(const std::string& cmd, const Json& args, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        const int id = ++next_id;
        EXPECT_TRUE(ws->send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()).has_value()) << cmd;
        auto reply = ws->read_until(
            [&](const Json& m) {
                seen.push_back(m);
                return m.contains("id") && m["id"] == id;
            },
            timeout);
        EXPECT_TRUE(reply.has_value()) << cmd << ": no reply";
        return reply ? *reply : Json::object();
    }

    std::size_t events_named(std::string_view name) const {
        return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [&](const Json& m) {
            return m.contains("event") && m["event"] == name;
        }));
    }

    std::unique_ptr<ChildProcess> child;
    std::unique_ptr<framework::testing::WsClient> ws;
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
