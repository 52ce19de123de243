#include "support/panic.hpp"

#include <memory>
#include <mutex>

namespace merivane {

namespace {
// Process-wide: a panic is raised anywhere, with no context that could carry its owner, and the
// terminate handler is the process's. Never destroyed: a panic may come during exit.
struct PanicHookSlot {
    std::mutex mutex;
    std::shared_ptr<const PanicHook> hook;
};
PanicHookSlot& panic_hook_slot() {
    static auto* slot = new PanicHookSlot;
    return *slot;
}

std::shared_ptr<const PanicHook> current_hook() {
    auto& slot = panic_hook_slot();
    std::lock_guard lock(slot.mutex);
    return slot.hook;
}
} // namespace

void set_panic_hook(PanicHook hook) {
    auto made = std::make_shared<const PanicHook>(std::move(hook));
    auto& slot = panic_hook_slot();
    std::lock_guard lock(slot.mutex);
    slot.hook = std::move(made);
}

PanicHook panic_hook() {
    auto hook = current_hook();
    return hook ? *hook : PanicHook{};
}

void panic(const std::string& message) {
    if (auto hook = current_hook(); hook && hook->report) hook->report(message);
    throw Panic(message);
}

} // namespace merivane
