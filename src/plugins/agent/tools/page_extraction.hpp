#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugins/agent/agent_error.hpp"
#include "plugins/agent/artifacts/artifacts.hpp"

namespace merivane::agent {

// A canvas app as page reading needs it.
struct CanvasAppRef {
    std::string app_id;
    std::string url;
    std::string context_id;
    std::optional<std::string> profile_id;
};

enum class CanvasTabState { live, absent, closing, creating };
enum class PageLoadOutcome { finished, failed, timed_out };

struct PageHtml {
    std::string html;
    std::optional<std::string> url;
};

// What page reading asks of the browser. Implementations are thread-safe.
class AgentPageBrowser {
public:
    virtual ~AgentPageBrowser() = default;
    virtual CanvasTabState tab_state(const std::string& app_id) = 0;
    virtual AgentResult<PageHtml> read_tab_source(const std::string& tab_id) = 0;
    // Opens a hidden tab for reading; false when the browser refuses (it is shutting down).
    virtual bool create_read_tab(const std::string& tab_id, const CanvasAppRef& app) = 0;
    virtual PageLoadOutcome wait_for_load(const std::string& tab_id, std::chrono::milliseconds limit) = 0;
    virtual void close_read_tab(const std::string& tab_id) = 0;
    // Runs a script in the main frame of the tab; no answer comes back. Without such a tab the
    // script is dropped with a warning.
    virtual void execute_script_in_tab(const std::string& tab_id, const std::string& script, const std::string& address);
};

// The browser of a build without browser tabs: no canvas tab is live, and no reading tab opens.
std::shared_ptr<AgentPageBrowser> no_page_browser();

inline constexpr std::chrono::seconds kReadTabLoadWait{5};

// The temporary tabs one request opened; releasing it closes every tab still listed. Each tab's
// page is read once it loaded or after `load_wait`, whichever comes first.
class AgentReadSession {
public:
    explicit AgentReadSession(std::shared_ptr<AgentPageBrowser> browser, std::chrono::milliseconds load_wait = kReadTabLoadWait)
        : browser_(std::move(browser)), load_wait_(load_wait) {}
    ~AgentReadSession();
    void add(const std::string& tab_id);
    // True when the tab was listed (and so is the caller's to close).
    bool remove(const std::string& tab_id);
    std::chrono::milliseconds load_wait() const { return load_wait_; }

private:
    std::shared_ptr<AgentPageBrowser> browser_;
    const std::chrono::milliseconds load_wait_;
    std::mutex mutex_;
    std::vector<std::string> tabs_;
};

// Turns a page's HTML into a saved article under the session directory (supplied by the tools).
using ArticleExtractor = std::function<AgentResult<std::filesystem::path>(
    const std::optional<std::filesystem::path>& session_dir, const std::string& name, const PageHtml& page)>;

// 503 for an address that is not http or https.
AgentResult<void> ensure_readable_url(std::string_view url);

// Reads every app at once, at most `permits` obtaining HTML at a time; one result per app in
// input order (the saved article's path or the app's error).
std::vector<AgentResult<std::filesystem::path>> read_canvas_app_pages(
    const std::shared_ptr<AgentPageBrowser>& browser, AgentReadSession& session, std::size_t permits,
    const std::vector<CanvasAppRef>& apps, const SessionDirGuard& session_dir, const ArticleExtractor& extract);

} // namespace merivane::agent
