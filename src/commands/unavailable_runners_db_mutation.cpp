#include "commands/unavailable_runners.hpp"

#include "commands/command_wrapper.hpp"
#include "commands/unavailable_runners_mutation_args.hpp"
#include "plugins/db/db_rows.hpp"
#include "types/agent_records.hpp"
#include "types/args/command_enums.hpp"
#include "types/agent/agent_command_records.hpp"
#include "types/agent/agent_events.hpp"
#include "types/app_exit/app_exit_events.hpp"
#include "types/args/db_live_value.hpp"
#include "types/args/screen_geometry.hpp"
#include "types/auth/auth_command_records.hpp"
#include "types/auth/auth_events.hpp"
#include "types/auth_records.hpp"
#include "types/browser/browser_command_records.hpp"
#include "types/browser/browser_events.hpp"
#include "types/canvas_clipboard/canvas_clipboard_command_records.hpp"
#include "types/canvas_clipboard/canvas_clipboard_events.hpp"
#include "types/clipboard/clipboard_command_records.hpp"
#include "types/db/db_command_records.hpp"
#include "types/db/db_events.hpp"
#include "types/facilities/facilities_command_records.hpp"
#include "types/facilities/facilities_events.hpp"
#include "types/files/files_command_records.hpp"
#include "types/files/files_events.hpp"
#include "types/json_result.hpp"
#include "types/notifications/notifications_command_records.hpp"
#include "types/notifications/notifications_events.hpp"
#include "types/shared_enums.hpp"
#include "types/window/window_command_records.hpp"
#include "types/window/window_events.hpp"
#include "types/wire_path.hpp"
#include "types/args/execute_mutation_input.hpp"
#include "types/args/modifier_key.hpp"
#include "types/args/script_inputs.hpp"
#include "types/browser_records.hpp"
#include "types/system_records.hpp"

// The reader of the write path's input is instantiated here, over the readers of the mutations'
// arguments (unavailable_runners_db_mutation_<n>.cpp).
namespace merivane::commands::detail {

CommandRegistry::Runner unavailable_execute_mutation_runner() { return unavailable_runner(rows::db_execute_mutation); }

} // namespace merivane::commands::detail
