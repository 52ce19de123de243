#include "plugins/db/commands/execute_mutation_command.hpp"

#include <type_traits>
#include <utility>

// The readers of the mutations' arguments are instantiated once, in the commands library.
#include "commands/unavailable_runners_mutation_args.hpp"
#include "plugins/db/mutations/mutation_request.hpp"

namespace merivane::db {

// MutationRequest's members live here: this file compiles alone and moves and drops the pages'
// mutation variant anyway (the row's argument), so they cost it little and no batch pays for them.
static_assert(std::is_nothrow_move_constructible_v<MutationRequestVariant> &&
              std::is_nothrow_move_assignable_v<MutationRequestVariant>);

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

void register_execute_mutation(commands::CommandRegistry& registry, commands::PortRef<commands::ports::SessionUser> session) {
    // Answered from the worker: no thread waits for the mutation (worker_reply.hpp). The body only
    // reads its argument and offers the work to the worker's queue without blocking, so it runs on
    // the delivering thread: no hop through the blocking pool, and one page's writes reach the
    // queue in the order it sent them.
    registry.add(commands::rows::db_execute_mutation.on(commands::Thread::Transport),
                 [session](const commands::CommandContext& call, const DbState& state, commands::PortedState,
                           types::args::ExecuteMutationInput input) -> commands::CommandResult<Json> {
                     WorkerWaitWarning warning(state, DbWorkerRequestKind::mutation);
                     post_execute_mutation(
                         state, std::move(input), [session, app = call.app()] { return session->user_id(app); },
                         [reply = call.defer<Json>(), warning](Result<> outcome) mutable {
                             warning.answered();
                             if (!outcome) reply.finish(as_text_result(Result<Json>(std::unexpected(std::move(outcome).error()))));
                             else reply.finish_written("null"); // Json(nullptr) as result_text writes it
                         });
                     return answered_later<Json>();
                 });
}

} // namespace merivane::db
