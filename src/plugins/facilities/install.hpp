#pragma once

namespace merivane::commands {
class Install;
}

// The machine's facilities as commands: power source, keyboard layout, Wi-Fi, installed
// applications, privacy permissions and native tooltips.
namespace merivane::facilities {

void install(commands::Install& in);

} // namespace merivane::facilities
