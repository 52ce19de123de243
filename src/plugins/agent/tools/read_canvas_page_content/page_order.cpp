#include "plugins/agent/tools/read_canvas_page_content/page_order.hpp"

namespace merivane::agent::tools {

CandidatePositions candidate_positions(const std::vector<std::string>& answer_ids) {
    CandidatePositions positions;
    for (std::uint64_t i = 0; i < answer_ids.size(); ++i) positions.try_emplace(answer_ids[i], i);
    return positions;
}

std::uint64_t candidate_position(const CandidatePositions& positions, std::string_view id) {
    auto it = positions.find(id);
    return it == positions.end() ? std::numeric_limits<std::uint64_t>::max() : it->second;
}

} // namespace merivane::agent::tools
