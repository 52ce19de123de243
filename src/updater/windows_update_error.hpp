#pragma once

#include <cstdint>
#include <string>

#include "platform/installer/installer.hpp"
#include "support/result.hpp"

// The failures of the preparation, hand-off, commit and installation-result steps: a fixed text,
// an input/output error, the helper's early exit code or an installer error code.
namespace merivane::updater {

// "helper exited before handoff: <code>".
Error helper_exited_error(std::uint32_t code);
// "failed to persist temporary file: <text>".
Error persist_error(std::string text);

template <class T = void>
using WinResult = Result<T>;

} // namespace merivane::updater
