#pragma once

#include <functional>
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

// What a panic reports to: `report` is called with the message before the Panic is thrown (and by
// a terminate handler for another uncaught exception), `before_abort` by a terminate handler last.
// Either may be empty.
struct PanicHook {
    std::function<void(const std::string& message)> report;
    std::function<void()> before_abort;
};
// Replaces the process-wide panic hook.
void set_panic_hook(PanicHook hook);
// The hook now (empty members when none is set).
PanicHook panic_hook();

} // namespace merivane
