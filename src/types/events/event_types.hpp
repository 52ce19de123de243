#pragma once

// Every frontend event type with its payload: the areas' events headers, and the list.
#include "types/events/all_event_types.hpp"
