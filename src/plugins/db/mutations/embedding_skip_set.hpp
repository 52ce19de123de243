#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plugins/db/mutations/mutation_request_fwd.hpp"

namespace merivane::types::args {
struct CanvasGroupMemberPatchArgs;
}

namespace merivane::db {

// (table name, row id) pairs whose changes the embedding dirty check passes over: rows a
// mutation only moved or regrouped.
using EmbeddingSkipSet = std::set<std::pair<std::string, std::string>>;

// canvasApp.updateRect and canvasNote.updateRect skip their row, canvasGroup.update its app and
// note members; every other request skips nothing.
EmbeddingSkipSet agent_resource_embedding_skip_set(const MutationRequest& request);

// Adds ("canvas_app", id) for each app member and ("canvas_note", id) for each note member; splits
// and file tiles have no embedding. The pairs are also the (resource type, resource key) pairs of
// the members' embeddings.
void canvas_group_member_embedding_keys(const std::vector<types::args::CanvasGroupMemberPatchArgs>& members,
                                        EmbeddingSkipSet& keys);

} // namespace merivane::db
