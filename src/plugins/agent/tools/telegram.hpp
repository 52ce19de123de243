#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/agent/bridge/telegram_request.hpp"
#include "plugins/agent/runtime/documents.hpp"
#include "plugins/agent/tools/db_query_readonly.hpp"
#include "plugins/agent/tools/sync_context_summary.hpp"
#include "plugins/agent/tools/tool_call.hpp"
#include "types/db/row_records.hpp"

namespace merivane::agent::tools {

// A Telegram chat added to the active context.
using AddedTelegramChat = types::MessengerChatListItem;
Json added_chat_json(const AddedTelegramChat& chat);

// The chats added to the active context, in the database's order, or the failure text.
Result<std::vector<AddedTelegramChat>> load_added_telegram_chats(const ReadonlyQuery& query);

// The start of a reading in whole Unix seconds: `days` back from now, else `since`, else a day back.
Result<std::int64_t> compute_since(std::optional<std::int64_t> days, const std::optional<std::string>& since,
                                                       std::chrono::system_clock::time_point now);

struct TelegramToolSetup {
    AgentToolContext context;
    ReadonlyQuery query;
    std::shared_ptr<AgentPageBrowser> browser;
    // The model's matching prompt (telegram_get_chat_messages only); without a client every prompt fails.
    ModelPrompt prompt = model_prompt(nullptr, {});
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

AgentTool telegram_list_chats_tool(TelegramToolSetup setup);
AgentTool telegram_list_unread_chats_tool(TelegramToolSetup setup);
AgentTool telegram_get_chat_messages_tool(TelegramToolSetup setup);
AgentTool telegram_get_unread_messages_tool(TelegramToolSetup setup);

} // namespace merivane::agent::tools
