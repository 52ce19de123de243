/*
 * Runs a script in a child node process and collects its exit code and output. Each run gets a
 * scratch folder that holds the input files and the output file. The folder is removed on the
 * paths that return after creating it, so the output is read into memory first.
 */
#include "testing/node.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "support/process.hpp"

namespace merivane::testing {

namespace {

// The process id separates test programs running at once and the counter separates calls within
// one: process 4321 gets "merivane-node-4321-0", then "-1". Removing the folder first clears
// leftovers from an earlier process that had the same id.
std::filesystem::path node_scratch_folder() {
    static std::atomic<int> counter{0};
    auto dir = std::filesystem::temp_directory_path() /
               ("merivane-node-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

std::optional<std::filesystem::path> node_program() {
    for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node"}) {
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) return std::filesystem::path(candidate);
    }
    return std::nullopt;
}

NodeRun run_node(const std::filesystem::path& script, std::vector<std::string> args,
                 const std::vector<std::pair<std::string, std::string>>& files) {
    NodeRun run;
    const auto node = node_program();
    if (!node) {
        run.output = "node is not installed";
        return run;
    }
    const auto dir = node_scratch_folder();
    for (const auto& [name, contents] : files) {
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary) << contents;
        // With a file "page.js", "--in={page.js}" becomes "--in=" and the full path; the 9
        // characters replaced are the name's 7 and two braces. Searching again handles repeated
        // placeholders.
        for (auto& arg : args)
            for (auto at = arg.find("{" + name + "}"); at != std::string::npos; at = arg.find("{" + name + "}"))
                arg.replace(at, name.size() + 2, path.string());
    }
    const auto output = dir / "node-output.txt";
    process::Launch launch{.program = *node, .output = output};
    launch.args.push_back(script.string());
    for (auto& arg : args) launch.args.push_back(std::move(arg));
    launch.env = {"PATH=/usr/bin:/bin", "HOME=" + dir.string(), "NODE_NO_WARNINGS=1"};
    const auto pid = process::spawn(launch);
    if (!pid) {
        run.output = pid.error().render();
        std::filesystem::remove_all(dir);
        return run;
    }
    // An empty status here leads to the kill below, and exit_code then keeps its -1, as it does
    // for a child ended by a signal.
    const auto status = process::wait_exit(*pid, std::chrono::seconds(120));
    if (!status) {
        ::kill(*pid, SIGKILL);
        process::wait_exit(*pid, std::chrono::seconds(5));
    } else if (WIFEXITED(*status)) {
        run.exit_code = WEXITSTATUS(*status);
    }
    // Read after a timeout too, so the caller sees what the script printed before it was killed.
    run.output = read_whole_file(output);
    std::filesystem::remove_all(dir);
    return run;
}

} // namespace merivane::testing
