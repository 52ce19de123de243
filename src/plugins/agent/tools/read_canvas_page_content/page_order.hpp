#pragma once

#include <algorithm>
#include <functional>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The two orders in which the agent's page reading takes canvas apps: the language model's order
// after semantic matching, and live tabs first otherwise. Templates over the app record, which
// only needs its `app_id`; the page-reading tool calls them with its canvas app.
namespace merivane::agent::tools {

struct CandidateIdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
};

// Id -> index of its first occurrence in the model's answer (every entry counts, repeats too).
// Looked up by view: a comparison allocates nothing.
using CandidatePositions = std::unordered_map<std::string, std::uint64_t, CandidateIdHash, std::equal_to<>>;

CandidatePositions candidate_positions(const std::vector<std::string>& answer_ids);

// The position of an id, or the largest value when the map lacks it.
std::uint64_t candidate_position(const CandidatePositions& positions, std::string_view id);

// True when `a` goes before `b`: a smaller position; equal positions are not ordered.
template <class App>
bool candidate_id_order_less(const CandidatePositions& positions, const App& a, const App& b) {
    return candidate_position(positions, a.app_id) < candidate_position(positions, b.app_id);
}

// Stable: apps of one position, and apps the answer does not name (last), keep their input order.
template <class App>
void sort_agent_page_candidates(std::vector<App>& apps, const CandidatePositions& positions) {
    std::ranges::stable_sort(apps, [&](const App& a, const App& b) { return candidate_id_order_less(positions, a, b); });
}

// A readable app and whether its tab is live with a browser.
template <class App>
struct ReadableApp {
    App app;
    bool live = false;
};

// Stable: live entries first, each group in input order.
template <class App>
void sort_canvas_page_selection(std::vector<ReadableApp<App>>& entries) {
    std::ranges::stable_sort(entries, {}, [](const ReadableApp<App>& e) { return e.live ? 0 : 1; });
}

} // namespace merivane::agent::tools
