#include "platform/engine/subprocess.hpp"

namespace merivane::platform::engine {

int execute_process(int, char**) { return 0; }

} // namespace merivane::platform::engine
