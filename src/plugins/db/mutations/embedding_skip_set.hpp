#pragma once

#include <set>
#include <string>
#include <utility>

#include "plugins/db/mutations/mutation_request.hpp"

namespace merivane::db {

// (table name, row id) pairs whose changes the embedding dirty check passes over: rows a
// mutation only moved or regrouped.
using EmbeddingSkipSet = std::set<std::pair<std::string, std::string>>;

EmbeddingSkipSet agent_resource_embedding_skip_set(const MutationRequest& request);

} // namespace merivane::db
