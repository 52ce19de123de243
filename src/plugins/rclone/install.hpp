#pragma once

#include "commands/install.hpp"

namespace merivane::rclone {

// The area: "RcloneState" made at start (the shell's folder and configuration, sign-in's sync
// access), the sync commands, and the port through which sign-in hands over each session.
void install(commands::Install& install);

} // namespace merivane::rclone
