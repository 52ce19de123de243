/*
 * Runs a root sync cycle against a real rclone daemon and leaves its effects on disk, where a test
 * can read them. SetUp builds a private temp folder, then the state over it, then the daemon, and
 * last the client, which needs the daemon's address and password. run_cycle joins these with a
 * fixed user, context and connection into the inputs of run_root_sync_cycle. The path helpers give
 * the two synced trees and the record folder. TearDown stops the daemon before it removes the
 * folder.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "plugins/rclone/client/rc_client.hpp"
#include "plugins/rclone/process/rclone_process.hpp"
#include "plugins/rclone/rclone_state.hpp"
#include "plugins/rclone/sync/root_sync_cycle.hpp"
#include "support/random.hpp"

// A real rclone daemon of the build, a private data folder and a "remote library" that is a
// local folder: the one remote definition function maps every remote root below it.
namespace merivane::rclone::sync::cycle_testing {

namespace fs = std::filesystem;

inline std::string cycle_read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void cycle_write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Both paths are captured by value, so the callbacks stay valid after the caller's arguments are
// gone. A remote root of "a/b" becomes remote_dir/a/b on the local disk.
inline RcloneEnvironment local_remote_environment(const fs::path& data_dir, const fs::path& remote_dir) {
    RcloneEnvironment env;
    env.process.local_data_dir = [data_dir]() -> Result<fs::path> { return data_dir; };
    env.remote_config = [remote_dir](const RcloneConnection&, std::string_view, std::string_view root) {
        return wire::JsonValue{{"type", "local"}, {"_root", (remote_dir / std::string(root)).string()}};
    };
    // Any pair matches, so a test cycle does not end on a session mismatch.
    env.session_matches = [](const SyncCredentials&, const std::string&) { return true; };
    // Gives the same token and the same 1 that SetUp puts into credentials_, so both sources agree
    // for kUser.
    env.sync_credentials = [](const std::string& user) -> Result<std::optional<SyncCredentials>> {
        return std::optional<SyncCredentials>(SyncCredentials{SecretText("cycle-test-token"), user, 1});
    };
    return env;
}

class SyncCycleFixture : public ::testing::Test {
protected:
    static constexpr std::string_view kUser = "0b7c9a52-2f31-4c1f-9d55-3f0f1c4c1a01";
    static constexpr std::string_view kContext = "9f8e7d6c-5b4a-4392-8180-7f6e5d4c3b2a";

    void SetUp() override {
        base_ = fs::temp_directory_path() / ("merivane-sync-cycle-" + random::hex_token(6));
        data_dir_ = base_ / "data";
        remote_dir_ = base_ / "remote";
        fs::create_directories(data_dir_);
        fs::create_directories(remote_dir_);
        state_ = rclone_state_new(local_remote_environment(data_dir_, remote_dir_));
        auto started = start_rclone_process(state_->environment().process, std::string(kUser));
        ASSERT_TRUE(started) << started.error().render();
        process_ = std::move(*started);
        auto client = RcClient::create(process_->rc_addr, process_->rc_password,
                                       state_->environment().process.launch_threads->requests(), std::nullopt, RcJobTimings{std::chrono::milliseconds(50), std::chrono::milliseconds(5000)});
        ASSERT_TRUE(client) << client.error().render();
        client_ = std::make_unique<RcClient>(std::move(*client));
        connection_ = RcloneConnection{"seafile", "https://h/", "u", *wire::Uuid::parse("5e1d2c3b-4a59-4687-9a8b-7c6d5e4f3a21"), "Lib"};
        credentials_ = SyncCredentials{SecretText("cycle-test-token"), std::string(kUser), 1};
    }

    // gtest runs this after a failed SetUp too, hence the check of process_. The error_code
    // overload of remove_all keeps a failed cleanup from throwing.
    void TearDown() override {
        if (process_) (void)stop_rclone_process(std::move(process_), state_->environment().process);
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    Result<> run_cycle() { return run_cycle_with(client_.get()); }
    Result<> run_cycle_with(const RcClient* client) {
        // The sender lives until the function returns and sends nothing, so the cycle runs
        // uncancelled.
        auto [sender, slot] = cancel_channel();
        RootCycleInputs in{*state_, credentials_, user_, connection_, *wire::Uuid::parse(kContext), *client, slot};
        auto result = run_root_sync_cycle(in);
        (void)sender;
        return result;
    }

    fs::path local_root() const { return data_dir_ / std::string(kContext); }
    fs::path remote_root() const { return remote_dir_ / "merivane/v1/contexts" / std::string(kContext); }
    // The connection ID repeats the literal that SetUp parses into connection_. Change both
    // together, or the record checks look in the wrong folder.
    fs::path state_dir() const {
        return data_dir_ / "rclone/sync/v1" / std::string(kUser) / "5e1d2c3b-4a59-4687-9a8b-7c6d5e4f3a21" /
               ("context-" + std::string(kContext));
    }

    fs::path base_;
    fs::path data_dir_;
    fs::path remote_dir_;
    std::shared_ptr<RcloneState> state_;
    std::unique_ptr<RcloneProcess> process_;
    std::unique_ptr<RcClient> client_;
    RcloneConnection connection_;
    SyncCredentials credentials_;
    std::string user_{kUser};
};

} // namespace merivane::rclone::sync::cycle_testing
