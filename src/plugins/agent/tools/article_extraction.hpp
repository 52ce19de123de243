#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "plugins/agent/agent_error.hpp"
#include "plugins/agent/tools/page_extraction.hpp"

namespace merivane::agent::tools {

struct ReadabilitySettings {
    std::size_t max_elements = 50000;
    std::size_t top_candidates = 5;
    std::size_t char_threshold = 500;
    std::size_t min_content_length = 140;
    double min_score = 20;
};

struct Article {
    std::string title;
    std::string content;
};

// The page's main article: parse (never fails), the readable check, then the extraction; links
// made absolute against `address`. Failures are the display texts. Pure apart from logging.
AgentResult<Article> extract_article(const std::string& label, const std::string& html, const std::optional<std::string>& address,
                                     const ReadabilitySettings& settings = {});

// The extractor page reading takes: the article checked against the attachment limit and saved
// as "<label>.html" in the session folder.
AgentResult<std::filesystem::path> extract_and_save_article(const std::optional<std::filesystem::path>& session_dir,
                                                            const std::string& label, const PageHtml& page);

} // namespace merivane::agent::tools
