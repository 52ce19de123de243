#pragma once

#include "framework/acl.hpp"

namespace merivane::generated {

// The access list of the framework's plugin commands: which window may call which
// "plugin:<name>|<command>" key, with which command scope, and the per-plugin global scopes.
// Built the same on every call; a label that does not compile as a pattern is a panic.
framework::AccessList build_resolved_acl();

} // namespace merivane::generated
