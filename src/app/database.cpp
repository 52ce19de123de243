#include "app/database.hpp"

namespace merivane::app {

void db_state_init(framework::AppHandle&) {}

void shutdown_database() {}

} // namespace merivane::app
