#pragma once

namespace merivane::app {

// Gives the command table the bodies that live in the shell and the plugins, and tells it how to
// find each managed state object. Called once while the application is assembled.
void register_command_bodies();

} // namespace merivane::app
