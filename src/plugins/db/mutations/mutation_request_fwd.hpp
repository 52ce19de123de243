#pragma once

// The worker's write request by name only, for headers that pass it by reference; it and its
// alternatives are defined in mutation_request.hpp.
namespace merivane::types::args {
struct ExecuteMutationInput;
}

namespace merivane::db {

struct ClaimLocalDataForUser;
struct RemoveCefProfileMutation;
struct SwitchContextCefProfileMutation;
struct AgentResourceEmbeddingUpsert;
struct AgentResourceEmbeddingRemove;
struct AgentResourceEmbeddingRemoveContextFiles;
struct MutationRequest;

} // namespace merivane::db
