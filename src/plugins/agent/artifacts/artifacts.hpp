#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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

// One request's session directory, shared by the request and everything it starts. Named by
// `new_session_dir` when a holder first asks for its path, so that a request whose tools never
// write there costs nothing on disk; the last holder's release removes the directory when it was
// made. Safe to share between threads.
class SessionDir {
public:
    // A directory already named (none: the request has no folder).
    explicit SessionDir(std::optional<std::filesystem::path> path);
    // Named under `local_data`'s artifacts folder on the first `path()`.
    explicit SessionDir(LocalDataFolder local_data);
    ~SessionDir();
    SessionDir(const SessionDir&) = delete;
    SessionDir& operator=(const SessionDir&) = delete;
    // The directory for a holder that may write there (not created); none without the folder.
    const std::optional<std::filesystem::path>& path() const;
    // True once a holder has asked for the path.
    bool named() const { return named_.load(std::memory_order_acquire); }

private:
    mutable std::once_flag naming_;
    mutable LocalDataFolder local_data_;
    mutable std::optional<std::filesystem::path> path_;
    mutable std::atomic<bool> named_{false};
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
