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

using MutationRequestVariant = std::variant<types::args::ExecuteMutationInput, ClaimLocalDataForUser, RemoveCefProfileMutation,
                                            SwitchContextCefProfileMutation, AgentResourceEmbeddingUpsert,
                                            AgentResourceEmbeddingRemove, AgentResourceEmbeddingRemoveContextFiles>;

// A page mutation or one of the internal ones. What the program does with one (build, move, drop)
// is compiled once, in commands/execute_mutation_command.cpp: each visits every alternative of the
// pages' mutations, which would cost seconds in every file that does it. Only tests copy one or assign over one:
// those are compiled where used. No copy assignment: nothing assigns one request over another.
struct MutationRequest : MutationRequestVariant {
    // The page mutation 0 with its arguments' defaults.
    MutationRequest();
    MutationRequest(types::args::ExecuteMutationInput&& input);
    MutationRequest(ClaimLocalDataForUser mutation);
    MutationRequest(RemoveCefProfileMutation mutation);
    MutationRequest(SwitchContextCefProfileMutation mutation);
    MutationRequest(AgentResourceEmbeddingUpsert mutation);
    MutationRequest(AgentResourceEmbeddingRemove mutation);
    MutationRequest(AgentResourceEmbeddingRemoveContextFiles mutation);
    MutationRequest(const MutationRequest& other) = default;
    MutationRequest(MutationRequest&& other) noexcept;
    MutationRequest& operator=(MutationRequest&& other) noexcept = default;
    ~MutationRequest();
};

inline constexpr std::size_t kMutationCount = 83;

// The page mutation that removes the context `context_id` (beside the members).
MutationRequest context_remove_request(const std::string& context_id);

// 0..82: the page mutation's own number, or 77 + the internal mutation's position.
std::size_t mutation_request_number(const MutationRequest& request);
// The wire name of a page mutation; for internal ones a fixed name of their own.
std::string_view mutation_request_name(const MutationRequest& request);

} // namespace merivane::db
