#include "updater/windows_update_error.hpp"

#include <fmt/format.h>

namespace merivane::updater {

std::string WindowsUpdateError::render() const {
    switch (kind) {
    case Kind::helper_exited: return fmt::format("helper exited before handoff: {}", code);
    case Kind::installer: return fmt::format("Windows Installer error {}", code);
    case Kind::persist: return "failed to persist temporary file: " + text;
    default: return text;
    }
}

std::string WindowsUpdateError::detailed() const {
    if (kind == Kind::installer && !text.empty()) return fmt::format("{} ({})", render(), text);
    return render();
}

} // namespace merivane::updater
