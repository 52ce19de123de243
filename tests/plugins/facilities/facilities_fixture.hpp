#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/command_app.hpp"

namespace merivane::facilities::testing {

namespace fs = std::filesystem;

// A folder of its own under the temporary folder, removed at the end.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name);
    ~ScratchFolder();
    const fs::path& path() const { return path_; }
    // Writes `text` to `relative`, making its folders.
    fs::path write(const fs::path& relative, const std::string& text) const;

private:
    fs::path path_;
};

// The native window the "main" label names for the tooltips; 0: none.
std::atomic<std::uintptr_t>& main_native_window();

// What the screenshot's ports see: the local data folder, the database's rows for the context
// lookup, and the app views' native windows.
struct ScreenshotPeers {
    std::mutex mutex;
    std::filesystem::path local_data;
    std::optional<std::string> context_id;       // none: no row
    std::optional<std::string> database_failure; // the query fails with this
    std::map<std::string, std::uintptr_t> views;
    std::set<std::string> awaiting_frame;        // views shown without a frame since
    std::vector<Json> queries;                   // the parameters of each query
};
ScreenshotPeers& screenshot_peers();

// The facilities' bodies in an application of their own, the icons port answering `icon`.
std::unique_ptr<commands::testing::CommandApp> facilities_app(
    std::function<std::optional<std::string>(const std::string&)> icon = nullptr);

} // namespace merivane::facilities::testing
