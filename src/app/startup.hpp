#pragma once

#include <string>
#include <vector>

namespace merivane::app {

// Chooses between the engine's sub-process entry and run_application. Returns 0 when either
// returns.
int process_entry(int argc, char** argv);

// True when an argument (program path included) is at least 7 bytes long and begins with
// "--type=", byte for byte.
bool is_engine_subprocess(const std::vector<std::string>& args);

// The program's start-up and run. Returns when the start ends early; on the main path it ends
// the process itself with the exit code the exit sequence chose (101 when the generated
// application context panicked while being built).
void run_application(const std::vector<std::string>& args);

} // namespace merivane::app
