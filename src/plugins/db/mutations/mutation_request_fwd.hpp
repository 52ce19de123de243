#pragma once

#include <variant>

// The worker's write request by name only, for headers that pass it by reference; its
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

using MutationRequest = std::variant<types::args::ExecuteMutationInput, ClaimLocalDataForUser, RemoveCefProfileMutation,
                                     SwitchContextCefProfileMutation, AgentResourceEmbeddingUpsert,
                                     AgentResourceEmbeddingRemove, AgentResourceEmbeddingRemoveContextFiles>;

} // namespace merivane::db
