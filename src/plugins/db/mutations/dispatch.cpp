/*
 * Routes a mutation request to its handler through a table indexed by mutation number. Small
 * templates build the entries at compile time, each wrapping a typed handler in a lambda that
 * unpacks the request's variant and forwards the record. A compile-time check ties each entry's
 * position to its number, so the dispatch at the end is a single array access without search or
 * null test. A new mutation needs its entry at exactly the position of its number, and
 * kMutationCount has to grow with it.
 */
#include "plugins/db/mutations/dispatch.hpp"

#include <array>

#include "plugins/db/mutations/account_claim.hpp"
#include "plugins/db/mutations/canvas_apps.hpp"
#include "plugins/db/mutations/canvas_files.hpp"
#include "plugins/db/mutations/canvas_groups.hpp"
#include "plugins/db/mutations/canvas_members_remove.hpp"
#include "plugins/db/mutations/canvas_notes.hpp"
#include "plugins/db/mutations/canvas_splits.hpp"
#include "plugins/db/mutations/chats.hpp"
#include "plugins/db/mutations/context_runtime.hpp"
#include "plugins/db/mutations/contexts.hpp"
#include "plugins/db/mutations/embedding_mutations.hpp"
#include "plugins/db/mutations/file_browser.hpp"
#include "plugins/db/mutations/messenger.hpp"
#include "plugins/db/mutations/profiles.hpp"
#include "plugins/db/mutations/splitscreen.hpp"
#include "plugins/db/mutations/tutorial_consent.hpp"
#include "plugins/db/queries/canvas_usage.hpp"

namespace merivane::db {
namespace {

using types::CanvasGroupMemberKind;
using Input = types::args::ExecuteMutationInput;
using Handler = Result<> (*)(DbSqlExecutor&, const MutationRequest&);

// One table row. All handlers share a single function pointer type here, although the functions
// behind them take different records and sometimes an extra constant.
struct Entry {
    // Repeats the row's own index on purpose: entries_in_order compares the two to catch a
    // misplaced entry.
    std::size_t number;
    // A plain pointer is enough because the lambdas below capture nothing and so convert to it.
    Handler handler;
};

// N is the position of the record inside Input. The result is a reference into the request, so it
// is valid only as long as the request lives.
template <std::size_t N>
const auto& page_args(const MutationRequest& request) {
    // Unpacks two layers: the outer get selects the page input among the request kinds, the inner
    // one the record by index. std::get throws std::bad_variant_access when another alternative is
    // held, so an entry may only run for requests that carry its own number.
    return std::get<N>(std::get<Input>(request));
}

// A page mutation whose handler takes the connection and the record.
template <std::size_t N, auto Fn>
constexpr Entry page() {
    // Fn is a template argument, hence a compile-time constant the lambda can use without
    // capturing it. For example, entry 10 pairs Input::ContextLeaveContext with context_leave, and
    // running it calls context_leave(tx, record) and returns that result as it is.
    return {N, [](DbSqlExecutor& tx, const MutationRequest& r) { return Fn(tx, page_args<N>(r)); }};
}
// A page mutation whose handler serves several mutations and takes a constant besides the record.
template <std::size_t N, auto Fn, auto Extra>
constexpr Entry page_with() {
    // Extra is fixed in the table, not read from the request. Entries 7 and 8 both run
    // context_set_archived, with true for archive and false for unarchive; the four canvas
    // removals share canvas_members_remove in the same way and differ in the member kind. They
    // still need separate entries because each has its own number.
    return {N, [](DbSqlExecutor& tx, const MutationRequest& r) { return Fn(tx, page_args<N>(r), Extra); }};
}
// An internal mutation: the request's own record.
template <std::size_t N, class Record, auto Fn>
constexpr Entry internal() {
    // The record is selected by type straight from the outer variant, without passing through
    // Input. These mutations therefore have no Input constant, and their numbers are written out
    // by hand: 77 to 82, following search history at 76.
    return {N, [](DbSqlExecutor& tx, const MutationRequest& r) { return Fn(tx, std::get<Record>(r)); }};
}
// Adapter for the table: internal() hands over the whole record, while remove_cef_profile_mutation
// takes the bare profile id.
Result<> remove_cef_profile_by_request(DbSqlExecutor& tx, const RemoveCefProfileMutation& request) {
    return remove_cef_profile_mutation(tx, request.profile_id);
}

// The dense table: one entry per mutation number, in order (checked below).
constexpr std::array<Entry, kMutationCount> kEntries = {
    page<Input::AppStateSetActive, app_state_set_active>(),
    page<Input::AppStateClearActive, app_state_clear_active>(),
    page<Input::CefProfileCreate, cef_profile_create>(),
    page<Input::CefProfileUpdate, cef_profile_update>(),
    page<Input::CefProfileSetDefault, cef_profile_set_default>(),
    page<Input::ContextCreate, context_create>(),
    page<Input::ContextUpdate, context_update>(),
    page_with<Input::ContextArchive, context_set_archived, true>(),
    page_with<Input::ContextUnarchive, context_set_archived, false>(),
    page<Input::ContextRemove, context_remove>(),
    page<Input::ContextLeaveContext, context_leave>(),
    page<Input::ContextSwitchActive, context_switch_active>(),
    page<Input::CanvasAppUsageRecord, canvas_app_usage_record>(),
    page<Input::ImageCacheUpsert, image_cache_upsert>(),
    page<Input::ImageCacheRemove, image_cache_remove>(),
    page<Input::MessengerAddChatToContext, messenger_add_chat_to_context>(),
    page<Input::MessengerAddChatsToContext, messenger_add_chats_to_context>(),
    page<Input::MessengerRemoveChatFromContext, messenger_remove_chat_from_context>(),
    page<Input::MessengerRemoveChatsFromContext, messenger_remove_chats_from_context>(),
    page<Input::MessengerSaveChat, messenger_save_chat>(),
    page<Input::MessengerSaveChats, messenger_save_chats>(),
    page<Input::MessengerRemoveChat, messenger_remove_chat>(),
    page<Input::MessengerRemoveChats, messenger_remove_chats>(),
    page<Input::MessengerRemoveExternalChat, messenger_remove_external_chat>(),
    page<Input::MessengerReplaceChatsCache, messenger_replace_chats_cache>(),
    page<Input::ContextRuntimeActivateSplit, context_runtime_activate_split>(),
    page<Input::ContextRuntimeActivateSolo, context_runtime_activate_solo>(),
    page<Input::ContextRuntimeClearActive, context_runtime_clear_active>(),
    page<Input::ContextRuntimeSetNotificationsMuted, context_runtime_set_notifications_muted>(),
    page_with<Input::CanvasAppCreate, canvas_app_create, false>(),
    page_with<Input::CanvasAppRestore, canvas_app_create, true>(),
    page<Input::CanvasAppUpdate, canvas_app_update>(),
    page<Input::CanvasAppUpdateRect, canvas_app_update_rect>(),
    page_with<Input::CanvasAppRemove, canvas_members_remove, CanvasGroupMemberKind::App>(),
    page_with<Input::CanvasNoteCreate, canvas_note_create, false>(),
    page_with<Input::CanvasNoteRestore, canvas_note_create, true>(),
    page<Input::CanvasNoteUpdate, canvas_note_update>(),
    page<Input::CanvasNoteUpdateRect, canvas_note_update_rect>(),
    page_with<Input::CanvasNoteRemove, canvas_members_remove, CanvasGroupMemberKind::Note>(),
    page<Input::CanvasFileCreate, canvas_file_create>(),
    page<Input::CanvasFileUpdateReference, canvas_file_update_reference>(),
    page<Input::CanvasFileUpdatePosition, canvas_file_update_position>(),
    page_with<Input::CanvasFileRemove, canvas_members_remove, CanvasGroupMemberKind::File>(),
    page_with<Input::CanvasSplitCreate, canvas_split_create, false>(),
    page_with<Input::CanvasSplitRestore, canvas_split_create, true>(),
    page<Input::CanvasSplitUpdateRect, canvas_split_update_rect>(),
    page_with<Input::CanvasSplitRemove, canvas_members_remove, CanvasGroupMemberKind::Split>(),
    page<Input::CanvasGroupUpdate, canvas_group_update>(),
    page<Input::CanvasGroupDissolve, canvas_group_dissolve>(),
    page<Input::SplitscreenCreateAndActivateSplit, splitscreen_create_and_activate_split>(),
    page<Input::SplitscreenReplaceActiveMember, splitscreen_replace_active_member>(),
    page<Input::SplitscreenCloseMember, splitscreen_close_member>(),
    page<Input::SplitscreenDestroyRelation, splitscreen_destroy_relation>(),
    page<Input::StageUpsert, stage_upsert>(),
    page<Input::TutorialCompleteSteps, tutorial_complete_steps>(),
    page<Input::TutorialSetEnabled, tutorial_set_enabled>(),
    page<Input::TutorialReset, tutorial_reset>(),
    page<Input::StatisticsConsentSet, statistics_consent_set>(),
    page<Input::FileBrowserNavigationUpsert, file_browser_navigation_upsert>(),
    page<Input::FileBrowserNavigationReset, file_browser_navigation_reset>(),
    page<Input::FileBrowserLinkCreate, file_browser_link_create>(),
    page<Input::FileBrowserLinkRename, file_browser_link_rename>(),
    page<Input::FileBrowserLinkUpdateTarget, file_browser_link_update_target>(),
    page<Input::FileBrowserLinkRemove, file_browser_link_remove>(),
    page<Input::FileBrowserTrashBeginMove, file_browser_trash_begin_move>(),
    page<Input::FileBrowserTrashMarkTrashed, file_browser_trash_mark_trashed>(),
    page<Input::FileBrowserTrashRename, file_browser_trash_rename>(),
    page<Input::FileBrowserTrashRemove, file_browser_trash_remove>(),
    page<Input::FileBrowserSortPreferenceUpsert, file_browser_sort_preference_upsert>(),
    page<Input::FileBrowserSortPreferenceRemove, file_browser_sort_preference_remove>(),
    page<Input::LlmProviderConnect, llm_provider_connect>(),
    page<Input::AiChatCreate, ai_chat_create>(),
    page<Input::AiChatMessageCreate, ai_chat_message_create>(),
    page<Input::AiAgentSetModel, ai_agent_set_model>(),
    page<Input::LlmProviderUpdate, llm_provider_update>(),
    page<Input::LlmProviderRemove, llm_provider_remove>(),
    page<Input::SearchHistoryRecord, search_history_record>(),
    internal<77, ClaimLocalDataForUser, claim_local_data_for_user>(),
    internal<78, RemoveCefProfileMutation, remove_cef_profile_by_request>(),
    internal<79, SwitchContextCefProfileMutation, switch_context_cef_profile_mutation>(),
    internal<80, AgentResourceEmbeddingUpsert, agent_resource_embedding_upsert>(),
    internal<81, AgentResourceEmbeddingRemove, agent_resource_embedding_remove>(),
    internal<82, AgentResourceEmbeddingRemoveContextFiles, agent_resource_embedding_remove_context_files>(),
};

// Evaluated by the compiler in the static_assert below, so it costs nothing at run time.
constexpr bool entries_in_order() {
    // Swapping entries 7 and 8 would fail at i = 7, where the number found is 8. A forgotten last
    // entry fails too: the array fills the gap with number 0 and a null handler. Surplus entries
    // never get this far, since an array does not accept more initializers than its size.
    for (std::size_t i = 0; i < kEntries.size(); ++i)
        if (kEntries[i].number != i || kEntries[i].handler == nullptr) return false;
    return true;
}
// Breaks the build on a gap, a swap or a null handler, which is why the dispatch can call through
// the table without testing the entry.
static_assert(entries_in_order(), "every mutation number has its entry, in order");

} // namespace

Result<> execute_mutation_dispatch(DbSqlExecutor& tx, const MutationRequest& request) {
    // The index is not range-checked, so mutation_request_number must return a value below
    // kMutationCount that matches the alternative the request holds. A wrong but valid number
    // would select a handler whose std::get throws.
    return kEntries[mutation_request_number(request)].handler(tx, request);
}

} // namespace merivane::db
