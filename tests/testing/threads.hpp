#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

// The threads of this process as the kernel lists them under /proc/self/task.
namespace merivane::testing {

// The name (comm) of every thread alive now.
inline std::vector<std::string> process_thread_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        // A thread that ended while the folder was read has no name left: it does not count.
        if (in && std::getline(in, name)) names.push_back(std::move(name));
    }
    return names;
}

inline std::size_t process_thread_count() { return process_thread_names().size(); }

// Threads alive now named `name` (the kernel keeps 15 characters of it).
inline std::size_t threads_named(std::string_view name) {
    std::size_t count = 0;
    for (const auto& n : process_thread_names())
        if (n == name.substr(0, 15)) ++count;
    return count;
}

} // namespace merivane::testing
