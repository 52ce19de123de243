#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/window_line.hpp"
#include "support/random.hpp"

// The running program for the browser benchmarks, started as the program tests start it, in a root
// of its own, and driven over its WebSocket. With BENCH_LOG set it logs at debug level and its root
// (with the log) is kept; BENCH_PROGRAM names another build of the program to run (an earlier one,
// to compare).
namespace merivane::bench {

struct BenchProgram {
    using Json = nlohmann::json;
    std::filesystem::path root;
    std::unique_ptr<testing::ChildProcess> child;
    std::unique_ptr<framework::testing::WsClient> ws;
    int next_id = 0;

    bool start(const std::string& name) {
        using namespace std::chrono_literals;
        root = std::filesystem::temp_directory_path() / ("mv-" + name + "-" + random::hex_token(6));
        std::filesystem::create_directories(root / "data");
        std::filesystem::create_directories(root / "run");
        std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
        child = std::make_unique<testing::ChildProcess>(
            std::getenv("BENCH_PROGRAM") ? std::getenv("BENCH_PROGRAM") : MERIVANE_BINARY, std::vector<std::string>{},
            std::map<std::string, std::string>{{"APP_DATA_DIR", (root / "data").string()},
                                               {"XDG_RUNTIME_DIR", (root / "run").string()},
                                               {"XDG_CONFIG_HOME", (root / "config").string()},
                                               {"XDG_DATA_HOME", (root / "share").string()},
                                               {"XDG_DOWNLOAD_DIR", (root / "downloads").string()},
                                               {"MERIVANE_LOG_LEVEL", std::getenv("BENCH_LOG") ? "debug" : "warn"}},
            root.string());
        auto window = testing::first_window_line(*child, 30s);
        if (!window) return false;
        auto connected = framework::testing::WsClient::connect(window->port, "/ipc?token=" + window->token);
        if (!connected) return false;
        ws = std::move(*connected);
        return true;
    }

    // Sends a command; its id.
    std::optional<int> send(const std::string& cmd, const Json& args) {
        const int id = ++next_id;
        if (!ws->send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump())) return std::nullopt;
        return id;
    }

    // The CPU seconds the program's own process has used so far.
    double cpu_seconds() const {
        std::ifstream stat("/proc/" + std::to_string(child->pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        for (int i = 0; i < 11; ++i) rest >> field; // state .. cmajflt
        double user = 0, system = 0;
        rest >> user >> system;
        return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    ~BenchProgram() {
        using namespace std::chrono_literals;
        if (child) {
            child->signal(SIGTERM);
            child->wait(30s);
        }
        std::error_code ec;
        if (!root.empty() && !std::getenv("BENCH_LOG")) std::filesystem::remove_all(root, ec);
    }
};

// The command line of the program's Chromium (a child of `program` on the DevTools pipe).
inline std::vector<std::string> chromium_command_line(pid_t program) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state_field;
        pid_t parent = 0;
        rest >> state_field >> parent;
        if (parent != program) continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::vector<std::string> args;
        for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
        if (args.size() > 1 && std::ranges::find(args, "--remote-debugging-pipe") != args.end())
            return {args.begin() + 1, args.end()};
    }
    return {};
}

} // namespace merivane::bench
