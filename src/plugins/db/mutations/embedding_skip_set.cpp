/*
 * Works out from a request which canvas rows the embedding dirty check may pass over. The
 * request's kind selects the case, and group updates hand their members to the shared helper,
 * which adds pairs to the caller's set.
 */
#include "plugins/db/mutations/embedding_skip_set.hpp"

#include "plugins/db/mutations/mutation_request.hpp"
#include "types/args/mutation_groups.hpp"

namespace merivane::db {

using types::args::ExecuteMutationInput;

// Adds to keys without clearing it, so results of several calls can be gathered; a member listed
// twice still gives one pair.
void canvas_group_member_embedding_keys(const std::vector<types::args::CanvasGroupMemberPatchArgs>& members,
                                        EmbeddingSkipSet& keys) {
    for (const auto& patch : members) {
        if (patch.member.kind == types::CanvasGroupMemberKind::App) keys.emplace("canvas_app", patch.member.id);
        else if (patch.member.kind == types::CanvasGroupMemberKind::Note) keys.emplace("canvas_note", patch.member.id);
    }
}

EmbeddingSkipSet agent_resource_embedding_skip_set(const MutationRequest& request) {
    EmbeddingSkipSet skip;
    const auto* input = std::get_if<ExecuteMutationInput>(&request);
    // Internal requests do not hold a page input, so their result is the empty set.
    if (input == nullptr) return skip;
    switch (input->kind()) {
    case ExecuteMutationInput::CanvasAppUpdateRect:
        skip.emplace("canvas_app", std::get<ExecuteMutationInput::CanvasAppUpdateRect>(*input).id);
        break;
    case ExecuteMutationInput::CanvasNoteUpdateRect:
        skip.emplace("canvas_note", std::get<ExecuteMutationInput::CanvasNoteUpdateRect>(*input).id);
        break;
    case ExecuteMutationInput::CanvasGroupUpdate:
        canvas_group_member_embedding_keys(std::get<ExecuteMutationInput::CanvasGroupUpdate>(*input).members, skip);
        break;
    // Kinds without a case skip nothing, so a new mutation has its rows checked until it is listed
    // here.
    default: break;
    }
    return skip;
}

} // namespace merivane::db
