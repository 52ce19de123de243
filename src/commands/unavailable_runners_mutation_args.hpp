#pragma once

// The readers of the write path's mutation arguments over the commands' argument source: reading
// db_execute_mutation's input instantiates one per alternative, which made one file of a minute.
// Each is instantiated once, in unavailable_runners_db_mutation_<n>.cpp, and declared here for
// the file that reads the input (an alternative missing from the lists is instantiated there).

#include "support/json/sorted_tape_source.hpp"
#include "support/json/wire.hpp"
#include "types/args/execute_mutation_input.hpp"

// Inside namespace merivane::wire.
#define MERIVANE_MUTATION_ARGS_READER(Type) \
    template Result<void> read_into<types::args::Type, SortedTapeSource>(const SortedTapeSource&, types::args::Type&);
#define MERIVANE_MUTATION_ARGS_EXTERN_READER(Type) extern MERIVANE_MUTATION_ARGS_READER(Type)

#define MERIVANE_MUTATION_ARGS_PART_0(m) \
    m(IdMutationArgs) \
    m(ContextCreateArgs) \
    m(CanvasAppUsageRecordArgs) \
    m(MessengerRemoveChatFromContextArgs) \
    m(MessengerRemoveChatsArgs) \
    m(ContextRuntimeActivateSoloArgs) \
    m(RectUpdateArgs) \
    m(CanvasFileCreateArgs) \
    m(CanvasGroupUpdateArgs) \
    m(SplitscreenCloseMemberArgs) \
    m(TutorialSetEnabledArgs) \
    m(FileBrowserLinkCreateArgs) \
    m(FileBrowserTrashBeginMoveArgs) \
    m(FileBrowserSortPreferenceRemoveArgs) \
    m(AiAgentSetModelArgs)

#define MERIVANE_MUTATION_ARGS_PART_1(m) \
    m(EmptyMutationArgs) \
    m(ContextUpdateArgs) \
    m(ImageCacheUpsertArgs) \
    m(MessengerRemoveChatsFromContextArgs) \
    m(MessengerRemoveExternalChatArgs) \
    m(ContextRuntimeSetNotificationsMutedArgs) \
    m(CanvasObjectRemoveArgs) \
    m(CanvasFileUpdateReferenceArgs) \
    m(CanvasGroupDissolveArgs) \
    m(SplitscreenDestroyRelationArgs) \
    m(TutorialResetArgs) \
    m(FileBrowserRenameLinkArgs) \
    m(FileBrowserTrashRenameArgs) \
    m(LlmProviderConnectArgs) \
    m(LlmProviderUpdateArgs)

#define MERIVANE_MUTATION_ARGS_PART_2(m) \
    m(CefProfileCreateArgs) \
    m(ContextIdMutationArgs) \
    m(MessengerAddedChatArgs) \
    m(MessengerChatArgs) \
    m(MessengerReplaceChatsArgs) \
    m(CanvasAppCreateArgs) \
    m(CanvasNoteCreateArgs) \
    m(CanvasFileUpdatePositionArgs) \
    m(SplitscreenCreateAndActivateArgs) \
    m(StageUpsertArgs) \
    m(StatisticsConsentSetArgs) \
    m(FileBrowserUpdateLinkTargetArgs) \
    m(FileBrowserTrashRemoveArgs) \
    m(AiChatCreateArgs) \
    m(SearchQueryHistoryRecordArgs)

#define MERIVANE_MUTATION_ARGS_PART_3(m) \
    m(CefProfileUpdateArgs) \
    m(ContextSwitchActiveArgs) \
    m(MessengerAddedChatsArgs) \
    m(MessengerChatsArgs) \
    m(ContextRuntimeActivateSplitArgs) \
    m(CanvasAppUpdateArgs) \
    m(CanvasNoteUpdateArgs) \
    m(CanvasSplitCreateArgs) \
    m(SplitscreenReplaceActiveMemberArgs) \
    m(TutorialCompleteStepsArgs) \
    m(FileBrowserNavigationUpsertArgs) \
    m(FileBrowserEntityMutationArgs) \
    m(FileBrowserSortPreferenceUpsertArgs) \
    m(AiChatMessageCreateArgs)

// The reader of the whole input (the dispatch over every alternative), instantiated once in
// src/plugins/db/unavailable_runners_db_mutation.cpp for the runner there and the body's
// registration.
#define MERIVANE_EXECUTE_MUTATION_INPUT_READER                                                        \
    template Result<void> read_into<types::args::ExecuteMutationInput, SortedTapeSource>(const SortedTapeSource&, \
                                                                                          types::args::ExecuteMutationInput&);

namespace merivane::wire {
extern MERIVANE_EXECUTE_MUTATION_INPUT_READER
MERIVANE_MUTATION_ARGS_PART_0(MERIVANE_MUTATION_ARGS_EXTERN_READER)
MERIVANE_MUTATION_ARGS_PART_1(MERIVANE_MUTATION_ARGS_EXTERN_READER)
MERIVANE_MUTATION_ARGS_PART_2(MERIVANE_MUTATION_ARGS_EXTERN_READER)
MERIVANE_MUTATION_ARGS_PART_3(MERIVANE_MUTATION_ARGS_EXTERN_READER)
} // namespace merivane::wire
