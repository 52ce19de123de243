#pragma once

namespace merivane::framework {
class AppHandle;
}

namespace merivane::app {

// Builds DbState for the data root and manages it. The worker starts on the first request.
void db_state_init(framework::AppHandle& app);

// After the event loop: shuts the database worker down when DbState is managed.
void shutdown_database();

} // namespace merivane::app
