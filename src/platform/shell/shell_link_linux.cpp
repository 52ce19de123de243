/*
 * Resolves shortcuts from a map of registered targets and reports COM initialisation as failed
 * when a failure has been set. The two are independent: resolve() does not look at the COM
 * failure, so a caller sees it through initialize_com() alone.
 */
#include "platform/shell/shell_link.hpp"

namespace merivane::platform::shell {

std::optional<ShellLinks::ComFailure> ShellLinks::initialize_com() const {
    std::lock_guard lock(mutex_);
    return com_failure_;
}

void ShellLinks::fail_com_initialization(std::optional<ComFailure> failure) {
    std::lock_guard lock(mutex_);
    com_failure_ = std::move(failure);
}

// Paths are compared byte for byte, without normalising, so a target must be registered under the
// same spelling that is resolved here.
Result<std::string> ShellLinks::resolve(std::string_view shortcut_path) const {
    std::lock_guard lock(mutex_);
    auto it = targets_.find(shortcut_path);
    if (it == targets_.end()) return fail("IPersistFile::Load failed: the shell link object is not available");
    return it->second;
}

void ShellLinks::set_target(std::string shortcut_path, std::string target) {
    std::lock_guard lock(mutex_);
    targets_[std::move(shortcut_path)] = std::move(target);
}

void ShellLinks::clear() {
    std::lock_guard lock(mutex_);
    targets_.clear();
    com_failure_.reset();
}

} // namespace merivane::platform::shell
