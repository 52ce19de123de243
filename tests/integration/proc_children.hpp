/*
 * Finds a process by parent and command name by scanning the stat files under /proc.
 */
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace merivane::testing {

// The child of `parent` whose command name is `comm` (zombies too), or -1.
inline pid_t child_named(pid_t parent, const std::string& comm) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can end between the listing and this read, so an unreadable entry is skipped.
        if (!std::getline(stat, line)) continue;
        // The name may itself hold spaces or parentheses, hence the last ')': "42 (a) b) S 7"
        // gives "a) b", then state S and parent 7.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && line.substr(open + 1, close - open - 1) == comm) return static_cast<pid_t>(std::stol(name));
    }
    return -1;
}

} // namespace merivane::testing
