#pragma once

namespace merivane::platform::engine {

// The engine's sub-process entry: runs the sub-process the "--type=" switch names and returns
// its result. The stand-in has no renderer, GPU or utility processes; it returns at once.
int execute_process(int argc, char** argv);

} // namespace merivane::platform::engine
