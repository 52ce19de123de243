#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "plugins/rclone/process/rclone_process.hpp"

// Helpers of the daemon tests: a private data folder per test and scripted stand-ins for rclone.
namespace merivane::rclone::test_support {

// A fresh folder below the system's temporary folder, removed with the object.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "merivane-rclone-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// An executable shell script (no PATH in the daemon's environment: absolute paths only).
inline std::filesystem::path write_script(const std::filesystem::path& dir, const std::string& name,
                                          const std::string& body) {
    const auto path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

// The stand-in's log line that publishes `address`.
inline std::string serving_line(const std::string& address) {
    return "echo '{\"level\":\"notice\",\"msg\":\"Serving remote control on http://" + address + "/\"}' >&2\n";
}

inline std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// True when `needle` occurs in some regular file below `root`.
inline bool any_file_contains(const std::filesystem::path& root, const std::string& needle) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        if (it->is_regular_file() && read_whole(it->path()).find(needle) != std::string::npos) return true;
    }
    return false;
}

inline RcloneProcessSettings settings_in(const std::filesystem::path& data_dir) {
    RcloneProcessSettings settings;
    settings.local_data_dir = [data_dir]() -> Result<std::filesystem::path> { return data_dir; };
    return settings;
}

// Session folders left in the runtime root.
inline int session_dirs_in(const std::filesystem::path& data_dir) {
    int count = 0;
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(data_dir / "rclone", ec))
        if (entry.path().filename().string().starts_with("session-")) ++count;
    return count;
}

} // namespace merivane::rclone::test_support
