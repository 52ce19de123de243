#include "plugins/db/mutations/embedding_skip_set.hpp"

namespace merivane::db {

EmbeddingSkipSet agent_resource_embedding_skip_set(const MutationRequest&) { return {}; }

} // namespace merivane::db
