#include "support/panic.hpp"

#include <atomic>

namespace merivane {

namespace {
std::atomic<PanicHook> g_panic_hook{nullptr};
}

void set_panic_hook(PanicHook hook) { g_panic_hook.store(hook); }

void panic(const std::string& message) {
    if (auto hook = g_panic_hook.load()) hook(message);
    throw Panic(message);
}

} // namespace merivane
