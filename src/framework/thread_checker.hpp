#pragma once

#include "support/thread_checker.hpp"

namespace merivane::framework {

// The one checker type, named here for the layers above the platform.
using merivane::ThreadChecker;

} // namespace merivane::framework
