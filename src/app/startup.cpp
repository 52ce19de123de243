#include "app/startup.hpp"

namespace merivane::app {

int process_entry(int, char**) { return 0; }

} // namespace merivane::app
