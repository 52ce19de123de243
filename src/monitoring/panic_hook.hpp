#pragma once

#include <string>

namespace merivane::monitoring {

// Installs the process's panic hook, replacing any earlier one, and the terminate handler that
// routes an uncaught exception through it before aborting. For each panic, on the panicking
// thread: "panic at <location> in thread '<name>': <message>" and a backtrace go to standard
// error and to the log (error level, logger "panic"), the text becomes the crash key
// "last_panic", and the bound crash-report client gets a fatal event.
void install_panic_hook();

// The panic text the hook reports.
std::string panic_text(const std::string& location, const std::string& thread, const std::string& payload);

// The calling thread's name, or "<unnamed>".
std::string current_thread_name();

} // namespace merivane::monitoring
