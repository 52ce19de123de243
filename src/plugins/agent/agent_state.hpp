#pragma once

// The agent's long-lived states, as start-up builds and manages them.
#include "plugins/agent/attachments/attachment_registry.hpp"
#include "plugins/agent/bridge/agent_bridge.hpp"
#include "plugins/agent/runtime/agent_runtime.hpp"
