#pragma once

#include "commands/install.hpp"

namespace merivane::monitoring {

// The area: the port through which the others reach the crash reporter and the dump upload.
void install(commands::Install& install);

} // namespace merivane::monitoring
