#include "plugins/db/mutations/mutation_request.hpp"

#include <array>
#include <type_traits>
#include <utility>

#include "support/json/descriptor.hpp"

namespace merivane::db {

namespace {
constexpr std::array<std::string_view, 6> kInternalNames = {
    "internal.claimLocalDataForUser",       "internal.removeCefProfile",
    "internal.switchContextCefProfile",     "internal.agentResourceEmbeddingUpsert",
    "internal.agentResourceEmbeddingRemove", "internal.agentResourceEmbeddingRemoveContextFiles",
};
constexpr std::size_t kPageMutationCount = types::args::ExecuteMutationInput::KindCount;
static_assert(kPageMutationCount + kInternalNames.size() == kMutationCount);
static_assert(std::is_nothrow_move_constructible_v<MutationRequestVariant> &&
              std::is_nothrow_move_assignable_v<MutationRequestVariant>);
} // namespace

MutationRequest::MutationRequest() = default;
MutationRequest::MutationRequest(types::args::ExecuteMutationInput&& input) : MutationRequestVariant(std::move(input)) {}
MutationRequest::MutationRequest(ClaimLocalDataForUser mutation) : MutationRequestVariant(std::move(mutation)) {}
MutationRequest::MutationRequest(RemoveCefProfileMutation mutation) : MutationRequestVariant(std::move(mutation)) {}
MutationRequest::MutationRequest(SwitchContextCefProfileMutation mutation) : MutationRequestVariant(std::move(mutation)) {}
MutationRequest::MutationRequest(AgentResourceEmbeddingUpsert mutation) : MutationRequestVariant(std::move(mutation)) {}
MutationRequest::MutationRequest(AgentResourceEmbeddingRemove mutation) : MutationRequestVariant(std::move(mutation)) {}
MutationRequest::MutationRequest(AgentResourceEmbeddingRemoveContextFiles mutation)
    : MutationRequestVariant(std::move(mutation)) {}
MutationRequest::MutationRequest(MutationRequest&& other) noexcept = default;
MutationRequest::~MutationRequest() = default;

MutationRequest context_remove_request(const std::string& context_id) {
    using types::args::ExecuteMutationInput;
    return ExecuteMutationInput(std::in_place_index<ExecuteMutationInput::ContextRemove>, types::args::IdMutationArgs{context_id});
}

std::size_t mutation_request_number(const MutationRequest& request) {
    if (const auto* input = std::get_if<types::args::ExecuteMutationInput>(&request)) return input->index();
    return kPageMutationCount + request.index() - 1;
}

std::string_view mutation_request_name(const MutationRequest& request) {
    if (const auto* input = std::get_if<types::args::ExecuteMutationInput>(&request))
        return wire::variant_names<types::args::ExecuteMutationInput>().wire[input->index()];
    return kInternalNames[request.index() - 1];
}

} // namespace merivane::db
