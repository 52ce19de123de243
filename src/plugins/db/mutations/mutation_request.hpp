#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plugins/db/mutations/mutation_request_fwd.hpp"
#include "types/args/execute_mutation_input.hpp"

// One write request of the worker: a mutation the pages named, or one of the internal mutations
// that only the program itself builds (no page can name them). Its number is its position in the
// dispatch table: 0 to 76 the page mutations, 77 to 82 the internal ones in the order below.
namespace merivane::db {

struct ClaimLocalDataForUser {
    std::string user_id;
};
struct RemoveCefProfileMutation {
    std::string profile_id;
};
struct SwitchContextCefProfileMutation {
    std::string context_id;
    std::string cef_profile_id;
};
struct AgentResourceEmbeddingUpsert {
    std::string context_id;
    std::string resource_key;
    std::string resource_type;
    std::vector<double> embed_vector;
    std::string content_hash;
};
struct AgentResourceEmbeddingRemove {
    std::string context_id;
    std::string resource_type;
    std::string resource_key;
};
struct AgentResourceEmbeddingRemoveContextFiles {
    std::string context_id;
    std::vector<std::string> keep;
};

// MutationRequest, the variant of ExecuteMutationInput and the structs above: mutation_request_fwd.hpp.
inline constexpr std::size_t kMutationCount = 83;

// 0..82: the page mutation's own number, or 77 + the internal mutation's position.
std::size_t mutation_request_number(const MutationRequest& request);
// The wire name of a page mutation; for internal ones a fixed name of their own.
std::string_view mutation_request_name(const MutationRequest& request);

} // namespace merivane::db
