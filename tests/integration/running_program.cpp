/*
 * Runs the built program as a child process for each test and talks to it over the main window's
 * web socket. SetUp starts the child, takes the port and token from its window line and connects.
 * A test then sends commands one at a time, and whatever arrives up to a reply piles up in `seen`,
 * where the events can be counted afterwards. TearDown ends the child with SIGTERM before the base
 * class tears down.
 */
#include "integration/running_program.hpp"

#include <signal.h>

#include <algorithm>

#include "integration/window_line.hpp"

namespace merivane::testing {

RunningProgramTest::RunningProgramTest(std::string prefix, std::string program)
    : ProgramRootTest(std::move(prefix)), program_(std::move(program)) {}

RunningProgramTest::~RunningProgramTest() = default;

void RunningProgramTest::SetUp() {
    using namespace std::chrono_literals;
    ProgramRootTest::SetUp();
    auto environment = env();
    // Entries of extra_env win over those of env() with the same name.
    for (const auto& [name, value] : extra_env) environment[name] = value;
    child = std::make_unique<ChildProcess>(program_, std::vector<std::string>{}, environment, root.string());
    const auto line = first_window_line(*child, 30s);
    // A failed assertion leaves SetUp with `ws` still null; the test body is then skipped, but
    // TearDown runs.
    ASSERT_TRUE(line.has_value()) << child->stderr_text();
    window = *line;
    auto connected = framework::testing::WsClient::connect(window.port, "/ipc?token=" + window.token);
    ASSERT_TRUE(connected.has_value()) << connected.error().render();
    ws = std::move(*connected);
}

void RunningProgramTest::TearDown() {
    using namespace std::chrono_literals;
    if (child) {
        child->signal(SIGTERM);
        const auto code = child->wait(30s);
        if (expect_clean_exit) {
            EXPECT_EQ(code, 0);
        }
    }
    ProgramRootTest::TearDown();
}

Json call_program(framework::testing::WsClient& ws, int& next_id, std::vector<Json>& seen, const std::string& cmd,
                  const Json& args, std::chrono::milliseconds timeout) {
    const int id = ++next_id;
    EXPECT_TRUE(ws.send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()).has_value()) << cmd;
    auto reply = ws.read_until(
        [&](const Json& m) {
            seen.push_back(m);
            return m.contains("id") && m["id"] == id;
        },
        timeout);
    EXPECT_TRUE(reply.has_value()) << cmd << ": no reply";
    // Without a reply the failure is already recorded, and the caller gets an empty object in
    // which contains("ok") is false.
    return reply ? *reply : Json::object();
}

Json RunningProgramTest::call(const std::string& cmd, const Json& args, std::chrono::milliseconds timeout) {
    return call_program(*ws, next_id, seen, cmd, args, timeout);
}

std::map<std::string, Json> RunningProgramTest::pool_rows(const std::string& name, const Json& context_id) {
    Json input = {{"name", name}};
    // A null context leaves "contextId" out of the input instead of sending it as null.
    if (!context_id.is_null()) input["contextId"] = context_id;
    const Json reply = call("db_subscribe_pool_changes", {{"input", input}});
    EXPECT_TRUE(reply.contains("ok")) << reply.dump();
    std::map<std::string, Json> rows;
    if (reply.contains("ok"))
        for (const auto& row : reply["ok"]["initialChanges"]) rows[row["id"].get<std::string>()] = row;
    return rows;
}

std::size_t RunningProgramTest::events_named(std::string_view name) const {
    // Counts only what has been read so far: `seen` grows while a command waits for its reply.
    return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [&](const Json& m) {
        return m.contains("event") && m["event"] == name;
    }));
}

} // namespace merivane::testing
