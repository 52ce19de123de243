#pragma once

#include <memory>
#include <string>

namespace merivane::monitoring {

class Monitor;

// Installs the process's panic hook, replacing any earlier one, and the terminate handler that
// routes an uncaught exception through it before aborting. For each panic, on the panicking
// thread: "panic at <location> in thread '<name>': <message>" and a backtrace go to standard
// error and to the log (error level, logger "panic"); while `monitor` lives, the text becomes its
// crash key "last_panic" and its crash-report client gets a fatal event.
void install_panic_hook(std::weak_ptr<Monitor> monitor);

// The panic text the hook reports.
std::string panic_text(const std::string& location, const std::string& thread, const std::string& payload);

// The calling thread's name, or "<unnamed>".
std::string current_thread_name();

} // namespace merivane::monitoring
