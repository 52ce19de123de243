#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"
#include "types/agent/agent_provider_records.hpp"
#include "types/db/db_command_records.hpp"
#include "types/db/workspace_records.hpp"

namespace merivane::db {

// A row's text column, or "" when the row is no object or the column is missing or not text.
std::string row_text_or_empty(const Json& row, const char* key);

// Readers that look each column up by name; with defaults they never fail, with error texts the
// first offending row fails the whole read.

using types::CanvasAppPreview;
using types::SearchHistoryEntry;

struct MessengerChatListItem {
    std::string chat_id;
    std::string auth_id;
    std::string title;
};

struct BlockedOutboxMutation {
    std::string table_key;
    std::string op;
    std::string pk_hash;
    std::optional<std::string> values_hash;
    auto operator<=>(const BlockedOutboxMutation&) const = default;
};

struct ProviderModelEntry {
    std::string id;
    std::optional<std::string> display_name;
};

using types::AgentProviderModel;

std::vector<CanvasAppPreview> read_canvas_app_previews(std::vector<Json> rows);
std::vector<SearchHistoryEntry> read_search_history_entries(std::vector<Json> rows);
std::vector<std::string> read_relevant_search_history(std::vector<Json> rows);
std::set<std::string> read_client_batch_ids(std::vector<Json> rows);
std::vector<Json> read_live_snapshot_rows(std::vector<Json> rows);
Result<std::vector<std::string>> read_restored_sync_rows(std::vector<Json> rows);
Result<std::vector<std::pair<std::string, std::string>>> read_outbox_mutation_ids(std::vector<Json> rows);
Result<std::set<BlockedOutboxMutation>> read_blocked_outbox_mutations(std::vector<Json> rows);
Result<std::vector<MessengerChatListItem>> read_messenger_chats(std::vector<Json> rows);
Result<std::map<std::string, std::string>> read_messenger_avatars(std::vector<Json> rows);

// The entries whose id (ASCII-lowercased) is one of the allowed models, in input order.
std::vector<AgentProviderModel> filter_provider_models(const std::vector<ProviderModelEntry>& entries);

} // namespace merivane::db
