#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Node 20 for tests that check our code against the JavaScript engine (node's URL, page scripts
// run in a `vm` context). Blocking; each call runs one child with a private temporary folder.
namespace merivane::testing {

// The node program, when a usable one (version 20 or later) is installed.
std::optional<std::filesystem::path> node_program();

struct NodeRun {
    int exit_code = -1;   // -1: it did not exit on its own (killed at the deadline) or did not start
    std::string output;   // standard output and error, interleaved
};

// Runs `script` with `args`; `files` are written beside it first (name, contents) and their paths
// replace "{name}" in `args`.
NodeRun run_node(const std::filesystem::path& script, std::vector<std::string> args,
                 const std::vector<std::pair<std::string, std::string>>& files = {});

} // namespace merivane::testing
