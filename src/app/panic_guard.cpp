/*
 * Only a Panic becomes a logged false; an exception of another type still passes through to the
 * caller.
 */
#include "app/panic_guard.hpp"

#include "support/log.hpp"
#include "support/panic.hpp"

namespace merivane::app {

bool guarded(std::string_view label, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const Panic&) {
        log::error("[guarded] panic in {}", label);
        return false;
    }
}

} // namespace merivane::app
