#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "db_test_server.hpp"
#include "support/process.hpp"
#include "testing/poll.hpp"

// The program of CTest's fixture "db_server" (db_test_server_main.cpp): the one database server
// of a test run, which no run may leave behind.
namespace merivane::db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ServerFixture : public ::testing::Test {
protected:
    process::Launch fixture(std::string program, std::vector<std::string> args) const {
        std::vector<std::string> env;
        for (char** e = ::environ; *e != nullptr; ++e) env.emplace_back(*e);
        // Its output goes to a file, so that a failure carries the reason.
        return process::Launch{.program = std::move(program),
                               .args = std::move(args),
                               .env = std::move(env),
                               .output = dir_.path() / "fixture.log"};
    }
    const fs::path program_ = DB_TEST_SERVER_PROGRAM;
    test::TempDir dir_;
    const fs::path folder_ = dir_.path() / "server";
};

TEST_F(ServerFixture, CleanupStopsTheServerAndRemovesItsFolder) {
    MUST(process::run(fixture(program_, {"start", folder_.string()}), 300s));
    const auto running = test::fixture_processes(folder_);
    ASSERT_TRUE(running.has_value());
    EXPECT_TRUE(process::alive(running->keeper));
    ASSERT_TRUE(process::alive(running->server));
    auto host = EngineHost::attach(folder_ / "server", running->socket_dir, running->server, "migrated");
    EXPECT_EQ(MUST(MUST(host->connect("migrated"))->query("SELECT 1 AS one"))[0]["one"], 1)
        << "the template of the tests' databases is there";

    MUST(process::run(fixture(program_, {"stop", folder_.string()}), 120s));
    EXPECT_FALSE(process::alive(running->keeper)) << "stop returns once the keeper ended";
    EXPECT_TRUE(testing::poll_until([&] { return !process::alive(running->server); }, 30s)) << "the server runs on";
    EXPECT_FALSE(fs::exists(folder_));
}

// A run that ends without its cleanup (interrupted, killed) takes the server with it: the keeper
// watches the process that started the fixture, here a shell that ends as soon as it is started.
TEST_F(ServerFixture, EndsWithTheRunThatStartedIt) {
    const std::string line = "'" + program_.string() + "' start '" + folder_.string() + "'; exit $?";
    MUST(process::run(fixture("/bin/sh", {"-c", line}), 300s));
    const auto running = test::fixture_processes(folder_);
    ASSERT_TRUE(running.has_value());
    EXPECT_TRUE(testing::poll_until(
        [&] { return !process::alive(running->keeper) && !process::alive(running->server); }, 30s))
        << "the keeper or its server outlived the run";
    EXPECT_TRUE(testing::poll_until([&] { return !fs::exists(folder_); }, 10s));
}

} // namespace
} // namespace merivane::db
