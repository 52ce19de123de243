#pragma once

// Every frontend event type with its payload: the areas' events headers, and the list.
#include "types/events/all_event_types.hpp"
#include "types/agent/agent_events.hpp"
#include "types/app_exit/app_exit_events.hpp"
#include "types/auth/auth_events.hpp"
#include "types/browser/browser_events.hpp"
#include "types/canvas_clipboard/canvas_clipboard_events.hpp"
#include "types/db/db_events.hpp"
#include "types/facilities/facilities_events.hpp"
#include "types/files/files_events.hpp"
#include "types/notifications/notifications_events.hpp"
#include "types/window/window_events.hpp"
