#pragma once

#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace merivane::testing {

// A process's resident memory in bytes (VmRSS of its /proc status); 0 when it cannot be read.
inline std::size_t resident_bytes(pid_t pid = ::getpid()) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    return 0;
}

} // namespace merivane::testing
