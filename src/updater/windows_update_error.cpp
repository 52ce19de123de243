/*
 * Builds two updater errors, completing a fixed text with the helper's exit code or a given
 * message.
 */
#include "updater/windows_update_error.hpp"

#include <fmt/format.h>

namespace merivane::updater {

Error helper_exited_error(std::uint32_t code) { return Error(fmt::format("helper exited before handoff: {}", code)); }

Error persist_error(std::string text) { return Error("failed to persist temporary file: " + std::move(text)); }

} // namespace merivane::updater
