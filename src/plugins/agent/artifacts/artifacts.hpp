#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "plugins/agent/agent_error.hpp"
#include "support/result.hpp"

namespace merivane::agent {

inline constexpr std::uint64_t kPageSizeLimit = 358400;

// Where the application's local data folder is (the agent's artifacts live in its "agent").
using LocalDataFolder = std::function<Result<std::filesystem::path>()>;

// The artifacts folder; none (with a warning) when the local data folder cannot be resolved.
std::optional<std::filesystem::path> artifacts_dir(const LocalDataFolder& local_data);
// A new session directory's path under it (not created); none without the folder.
std::optional<std::filesystem::path> new_session_dir(const LocalDataFolder& local_data);
// Removes the directory with its content; logs the outcome, never fails.
void remove_session_dir(const std::filesystem::path& dir);
// Removes the whole artifacts folder left by an earlier run. Start-up only.
void sweep(const LocalDataFolder& local_data);

// One request's session directory, shared by the request and everything it starts; the last
// holder's release removes the directory.
class SessionDir {
public:
    explicit SessionDir(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
    ~SessionDir();
    SessionDir(const SessionDir&) = delete;
    SessionDir& operator=(const SessionDir&) = delete;
    const std::optional<std::filesystem::path>& path() const { return path_; }

private:
    std::optional<std::filesystem::path> path_;
};
using SessionDirGuard = std::shared_ptr<SessionDir>;

// 505 "The page is too large to attach (N KiB, limit 350 KiB)" above 358400 bytes.
AgentResult<void> ensure_within_attachment_limit(std::uint64_t size);
// Writes the article as a self-contained HTML file "<name>.html" in the session directory
// (created on demand): its path, 504 when it cannot be saved, or 505.
AgentResult<std::filesystem::path> save_article(const std::optional<std::filesystem::path>& session_dir,
                                                const std::filesystem::path& name_source, std::string_view title,
                                                std::string_view body);
// "&" first, then "<" and ">"; quotes stay.
std::string escape_article_title(std::string_view title);

} // namespace merivane::agent
