#include "plugins/agent/tools/page_extraction.hpp"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "support/log.hpp"

#include "support/random.hpp"
#include "support/url/url.hpp"

namespace merivane::agent {

namespace {

class NoPageBrowser final : public AgentPageBrowser {
public:
    CanvasTabState tab_state(const std::string&) override { return CanvasTabState::absent; }
    AgentResult<PageHtml> read_tab_source(const std::string&) override {
        return agent_fail(502, "The browser is shutting down");
    }
    bool create_read_tab(const std::string&, const CanvasAppRef&) override { return false; }
    PageLoadOutcome wait_for_load(const std::string&, std::chrono::milliseconds) override { return PageLoadOutcome::failed; }
    void close_read_tab(const std::string&) override {}
};

} // namespace

void AgentPageBrowser::execute_script_in_tab(const std::string& tab_id, const std::string&, const std::string& address) {
    log::warn("execute_script_in_tab: tab '{}' has no browser, dropping {}", tab_id, address);
}

namespace {

// A counting semaphore sized at run time.
class ReadPermits {
public:
    explicit ReadPermits(std::size_t count) : free_(std::max<std::size_t>(count, 1)) {}
    void acquire() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return free_ > 0; });
        --free_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            ++free_;
        }
        ready_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::size_t free_;
};

void page_log_load_outcome(const std::string& tab_id, PageLoadOutcome outcome) {
    switch (outcome) {
    case PageLoadOutcome::finished: log::info("[log_load_outcome] tab {} load finished", tab_id); break;
    case PageLoadOutcome::failed: log::warn("[log_load_outcome] tab {} reported a load error \u2014 reading what rendered", tab_id); break;
    case PageLoadOutcome::timed_out: log::warn("[log_load_outcome] tab {} did not finish loading in time", tab_id); break;
    }
}

AgentResult<PageHtml> page_obtain_html(AgentPageBrowser& browser, AgentReadSession& session, const CanvasAppRef& app) {
    switch (browser.tab_state(app.app_id)) {
    case CanvasTabState::live: return browser.read_tab_source(app.app_id);
    case CanvasTabState::closing: return agent_fail(500, "The canvas tab is being closed and cannot be read");
    case CanvasTabState::creating: return agent_fail(501, "The canvas tab is still being created");
    case CanvasTabState::absent: break;
    }
    if (auto readable = ensure_readable_url(app.url); !readable) return fail(readable.error());
    const std::string tab_id = "agent-read:" + random::uuid_v4();
    if (!browser.create_read_tab(tab_id, app)) return agent_fail(502, "The browser is shutting down");
    session.add(tab_id);
    page_log_load_outcome(tab_id, browser.wait_for_load(tab_id, session.load_wait()));
    auto html = browser.read_tab_source(tab_id);
    if (session.remove(tab_id)) browser.close_read_tab(tab_id);
    return html;
}

} // namespace

std::shared_ptr<AgentPageBrowser> no_page_browser() { return std::make_shared<NoPageBrowser>(); }

AgentReadSession::~AgentReadSession() {
    if (tabs_.empty()) return;
    log::info("[close_all] closing {} temporary agent tab(s)", tabs_.size());
    for (const auto& tab : tabs_) browser_->close_read_tab(tab);
}

void AgentReadSession::add(const std::string& tab_id) {
    std::lock_guard lock(mutex_);
    tabs_.push_back(tab_id);
}

bool AgentReadSession::remove(const std::string& tab_id) {
    std::lock_guard lock(mutex_);
    return std::erase(tabs_, tab_id) > 0;
}

AgentResult<void> ensure_readable_url(std::string_view url) {
    auto parsed = url::parse(url);
    if (!parsed) {
        log::warn("[ensure_readable_url] refusing to open a malformed url");
    } else if (parsed->scheme == "http" || parsed->scheme == "https") {
        return {};
    } else {
        log::warn("[ensure_readable_url] refusing to open a '{}' url", parsed->scheme);
    }
    return agent_fail(503, "The app address is not a web page and cannot be opened for reading");
}

std::vector<AgentResult<std::filesystem::path>> read_canvas_app_pages(
    const std::shared_ptr<AgentPageBrowser>& browser, AgentReadSession& session, std::size_t permits,
    const std::vector<CanvasAppRef>& apps, const SessionDirGuard& session_dir, const ArticleExtractor& extract) {
    ReadPermits pool(permits);
    std::vector<AgentResult<std::filesystem::path>> results(apps.size(), agent_fail(501, "Page content extraction did not complete"));
    {
        std::vector<std::jthread> readers;
        readers.reserve(apps.size());
        for (std::size_t i = 0; i < apps.size(); ++i) {
            readers.emplace_back([&, i] {
                pool.acquire();
                auto html = page_obtain_html(*browser, session, apps[i]);
                pool.release();
                if (!html) {
                    results[i] = fail(html.error());
                    return;
                }
                if (!extract) {
                    log::error("[extract_page] blocking extraction task failed: no article extractor");
                    return;
                }
                results[i] = extract(session_dir ? session_dir->path() : std::nullopt, apps[i].app_id, *html);
            });
        }
    }
    return results;
}

} // namespace merivane::agent
