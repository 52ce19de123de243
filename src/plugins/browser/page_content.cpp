#include "plugins/browser/page_content.hpp"

#include "support/log.hpp"

#include <variant>

#include "plugins/browser/tab_service.hpp"
#include "support/threads/post_and_wait.hpp"

namespace merivane::browser {

namespace {

namespace engine = platform::engine;

using SourceAnswer = std::variant<PageSource, PageReadError>;
// Answers once; dropped unanswered, the reader learns the visitor went.
using SourceSender = threads::Reply<SourceAnswer>;

class TabSourceVisitor final : public engine::StringVisitor {
public:
    TabSourceVisitor(std::optional<std::string> url, SourceSender sender)
        : url_(std::move(url)), sender_(std::move(sender)) {}
    void visit(std::string text) override {
        if (!sender_) return; // the first visit only
        auto sender = std::move(*sender_);
        sender_.reset();
        sender(PageSource{.html = std::move(text), .url = std::move(url_)});
    }

private:
    std::optional<std::string> url_;
    std::optional<SourceSender> sender_;
};

void read_tab_source_on_main(const std::string& tab_id, engine::Ref<engine::Browser> browser, SourceSender sender) {
    auto frame = browser->main_frame();
    if (!frame) {
        log::warn("[read_tab_source] tab {} has no main frame", tab_id);
        sender(PageReadError::NoMainFrame);
        return;
    }
    if (!frame->is_valid()) {
        log::warn("[read_tab_source] tab {} has an invalid main frame", tab_id);
        sender(PageReadError::InvalidMainFrame);
        return;
    }
    auto url = frame->url();
    frame->get_source(engine::Ref<engine::StringVisitor>(
        new TabSourceVisitor(url.empty() ? std::nullopt : std::optional<std::string>(std::move(url)), std::move(sender))));
}

} // namespace

std::string_view page_read_message(PageReadError kind) {
    switch (kind) {
    case PageReadError::TabNotOpen: return "The visible page is not an open browser tab";
    case PageReadError::TabLoading: return "The browser tab is still loading";
    case PageReadError::NoMainFrame: return "The browser tab has no readable main frame";
    case PageReadError::InvalidMainFrame: return "The browser tab main frame is no longer valid";
    case PageReadError::VisitorDropped: return "The browser tab stopped returning page content";
    case PageReadError::Timeout: return "Timed out while reading the browser tab content";
    }
    return "The browser tab stopped returning page content";
}

types::Error page_read_error(PageReadError kind) {
    return types::Error{500 + static_cast<std::int32_t>(kind), std::string(page_read_message(kind))};
}

Result<PageSource> read_tab_source(TabService& service, std::string_view tab_id,
                                                        std::chrono::milliseconds timeout) {
    service.main_thread().assert_not_on_owner("read_tab_source");
    const std::string id(tab_id);
    std::optional<PageReadError> unavailable;
    engine::Ref<engine::Browser> browser;
    if (!service.contains_tab(id)) unavailable = PageReadError::TabNotOpen;
    else if (!(browser = service.tab_browser(id))) unavailable = PageReadError::TabLoading;
    if (unavailable) {
        log::warn("[read_tab_source] tab {} is unavailable: {}", id, page_read_message(*unavailable));
        return std::unexpected(page_read_error(*unavailable));
    }
    auto answer = threads::post_and_await<SourceAnswer>(
        [&service](MainTask task) { return service.main_dispatch().run_on_main(std::move(task)); },
        [id, browser = std::move(browser)](SourceSender sender) mutable {
            read_tab_source_on_main(id, std::move(browser), std::move(sender));
            browser.reset();
        },
        timeout);
    if (answer) {
        if (auto* page = std::get_if<PageSource>(&*answer)) return std::move(*page);
        return std::unexpected(page_read_error(std::get<PageReadError>(*answer)));
    }
    if (threads::dropped(answer.error())) {
        log::warn("[read_tab_source] source visitor dropped before content for tab {}", id);
        return std::unexpected(page_read_error(PageReadError::VisitorDropped));
    }
    log::warn("[read_tab_source] timeout reading HTML for tab {}", id);
    return std::unexpected(page_read_error(PageReadError::Timeout));
}

} // namespace merivane::browser
