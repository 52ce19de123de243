#pragma once

#include <stdexcept>
#include <string>

namespace merivane {

// A broken invariant. Thrown by panic(); caught only by the panic guard and the
// context-creation thread. Uncaught, it reaches the terminate handler, which records it and aborts.
class Panic : public std::runtime_error {
public:
    explicit Panic(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] void panic(const std::string& message);

// Replaces the process-wide panic hook (called with the message before the Panic is thrown).
using PanicHook = void (*)(const std::string& message);
void set_panic_hook(PanicHook hook);

} // namespace merivane
