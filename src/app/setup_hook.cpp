#include "app/setup_hook.hpp"

#include "app/startup_log.hpp"

namespace merivane::app {

Result<> setup_hook(framework::AppHandle&) {
    flush_startup_log();
    return {};
}

} // namespace merivane::app
