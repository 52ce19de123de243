#include "types/args/mutation_messenger.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::args::ImageCacheUpsertArgs, types::args::MessengerAddedChatArgs,
                          types::args::MessengerAddedChatsArgs, types::args::MessengerRemoveChatFromContextArgs,
                          types::args::MessengerRemoveChatsFromContextArgs, types::args::MessengerChatArgs,
                          types::args::MessengerChatsArgs, types::args::MessengerRemoveChatsArgs,
                          types::args::MessengerRemoveExternalChatArgs, types::args::MessengerReplaceChatsArgs,
                          types::args::LlmProviderConnectArgs, types::args::LlmProviderUpdateArgs,
                          types::args::AiAgentSetModelArgs, types::args::AiChatCreateArgs,
                          types::args::AiChatMessageCreateArgs)
} // namespace merivane::wire
