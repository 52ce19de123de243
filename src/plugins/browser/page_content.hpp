#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "types/error.hpp"

namespace merivane::browser {

class TabService;

// A tab's HTML and its main frame's address (absent when the engine reports none).
struct PageSource {
    std::string html;
    std::optional<std::string> url;
};

// Why a page could not be read; the caller gets {500 + kind, text}.
enum class PageReadError { TabNotOpen = 0, TabLoading = 1, NoMainFrame = 2, InvalidMainFrame = 3, VisitorDropped = 4, Timeout = 5 };
std::string_view page_read_message(PageReadError kind);
types::Error page_read_error(PageReadError kind);

inline constexpr std::chrono::seconds kPageSourceTimeout{5};

// The tab's current HTML, asked of the engine on its main thread and waited for at most `timeout`.
// Blocks the calling thread: never the main thread (checked). The page's content never reaches a
// log line.
Result<PageSource> read_tab_source(TabService& service, std::string_view tab_id,
                                                        std::chrono::milliseconds timeout = kPageSourceTimeout);

} // namespace merivane::browser
