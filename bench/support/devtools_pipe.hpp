#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A bare DevTools client for the browser benchmarks: a Chromium of its own, driven over its
// DevTools pipe (each message ended by a NUL byte), blocking. It stands beside the engine to show
// what the same protocol work costs without the program.
namespace merivane::bench {

class DevToolsPipe {
public:
    using Json = nlohmann::json;

    struct Options {
        // Chromium's command line; its --user-data-dir= is replaced by `profile`.
        std::vector<std::string> args;
        std::filesystem::path profile;
        std::filesystem::path home;
        std::filesystem::path log;
        // Created, and given to the engine account when the benchmark runs as root (the profile is
        // always among them).
        std::vector<std::filesystem::path> folders;
    };

    explicit DevToolsPipe(Options options);
    ~DevToolsPipe();
    DevToolsPipe(const DevToolsPipe&) = delete;
    DevToolsPipe& operator=(const DevToolsPipe&) = delete;

    // Sends a command (to a session when `session` is not empty); its id.
    std::int64_t send(const std::string& method, Json params, const std::string& session = {});
    // Sends a command and waits for its answer: its result. Every other message read meanwhile goes
    // to `on_message`.
    Json call(const std::string& method, Json params, const std::string& session = {},
              const std::function<void(const Json&)>& on_message = {});
    // The next message; each byte is looked at once.
    Json read_message();
    // The next message, or nothing when none is whole within `timeout`.
    std::optional<Json> read_message(std::chrono::milliseconds timeout);

private:
    std::optional<Json> take_message();

    pid_t pid_ = -1;
    int write_ = -1, read_ = -1;
    std::int64_t next_ = 0;
    std::string buffer_;
    std::size_t scanned_ = 0;
};

} // namespace merivane::bench
