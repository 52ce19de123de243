#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace merivane::testing {

// The ids of the processes whose command line names `folder` as their browser profile
// (--user-data-dir): a Chromium browser process and the ones it started, which rewrite theirs into
// one text, its words parted by spaces.
inline std::vector<std::string> processes_of_profile(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    const std::string wanted = "--user-data-dir=" + folder.string();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        // Copied through the stream, which turns the failed read of a process that ended
        // meanwhile into an empty text (an iterator over its buffer would throw).
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string line = std::move(text).str();
        for (auto at = line.find(wanted); at != std::string::npos; at = line.find(wanted, at + 1)) {
            const auto after = at + wanted.size();
            if ((at == 0 || line[at - 1] == '\0' || line[at - 1] == ' ') &&
                (after == line.size() || line[after] == '\0' || line[after] == ' ')) {
                out.push_back(entry.path().filename().string());
                break;
            }
        }
    }
    return out;
}

} // namespace merivane::testing
