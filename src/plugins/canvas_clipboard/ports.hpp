#pragma once

#include "commands/ports/clipboard_ports.hpp"

// What the canvas clipboard's commands call outside their own area, opened per call from the
// ports the clipboard and database areas provide.
namespace merivane::canvas_clipboard {

using SystemClipboardPort = commands::ports::SystemClipboardPort;
using CanvasClipboardDatabasePort = commands::ports::CanvasClipboardDatabasePort;

} // namespace merivane::canvas_clipboard
