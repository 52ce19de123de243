#include "platform/shell/shell_link.hpp"

#include <map>
#include <mutex>

namespace merivane::platform::shell {
namespace {

struct Table {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> targets;
};
Table& table() {
    static Table t;
    return t;
}

} // namespace

Result<std::string> resolve_shell_link(std::string_view shortcut_path) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.targets.find(shortcut_path);
    if (it == t.targets.end()) return fail("IPersistFile::Load failed: the shell link object is not available");
    return it->second;
}

void set_shell_link_target(std::string shortcut_path, std::string target) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    t.targets[std::move(shortcut_path)] = std::move(target);
}

void clear_shell_link_targets() {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    t.targets.clear();
}

} // namespace merivane::platform::shell
