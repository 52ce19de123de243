#pragma once

namespace merivane::app {

// Chooses between the engine's sub-process entry and run_application.
int process_entry(int argc, char** argv);

} // namespace merivane::app
