/*
 * Maps a write request to its number and its name through the variant alternative it holds, so
 * both functions and the name table depend on the order of those alternatives.
 */
#include "plugins/db/mutations/mutation_request.hpp"

#include <array>

#include "support/json/descriptor.hpp"

namespace merivane::db {

namespace {
constexpr std::array<std::string_view, 6> kInternalNames = {
    "internal.claimLocalDataForUser",       "internal.removeCefProfile",
    "internal.switchContextCefProfile",     "internal.agentResourceEmbeddingUpsert",
    "internal.agentResourceEmbeddingRemove", "internal.agentResourceEmbeddingRemoveContextFiles",
};
constexpr std::size_t kPageMutationCount = types::args::ExecuteMutationInput::KindCount;
// Checks the counts only: a name listed out of step with the variant's order still compiles.
static_assert(kPageMutationCount + kInternalNames.size() == kMutationCount);
} // namespace

std::size_t mutation_request_number(const MutationRequest& request) {
    if (const auto* input = std::get_if<types::args::ExecuteMutationInput>(&request)) return input->index();
    // Alternative 0 holds the page mutations, so ClaimLocalDataForUser, alternative 1, gives 77 +
    // 1 - 1 = 77.
    return kPageMutationCount + request.index() - 1;
}

std::string_view mutation_request_name(const MutationRequest& request) {
    if (const auto* input = std::get_if<types::args::ExecuteMutationInput>(&request))
        return wire::variant_names<types::args::ExecuteMutationInput>().wire[input->index()];
    return kInternalNames[request.index() - 1];
}

} // namespace merivane::db
