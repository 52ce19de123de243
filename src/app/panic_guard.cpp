#include "app/panic_guard.hpp"

#include <spdlog/spdlog.h>

#include "support/panic.hpp"

namespace merivane::app {

bool guarded(std::string_view label, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const Panic&) {
        spdlog::error("[guarded] panic in {}", label);
        return false;
    }
}

} // namespace merivane::app
