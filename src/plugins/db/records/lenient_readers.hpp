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
#include "types/db/row_records.hpp"
#include "types/db/workspace_records.hpp"

namespace merivane::db {

// Readers that look each column up by name; with defaults they never fail, with error texts the
// first offending row fails the whole read. Those of rows other features read too are in types/.

using types::CanvasAppPreview;
using types::SearchHistoryEntry;

using types::MessengerChatListItem;
using types::read_messenger_chats;
using types::row_text_or_empty;

struct BlockedOutboxMutation {
    std::string table_key;
    std::string op;
    std::string pk_hash;
    std::optional<std::string> values_hash;
    auto operator<=>(const BlockedOutboxMutation&) const = default;
};

using types::AgentProviderModel;
using types::filter_provider_models;
using types::ProviderModelEntry;

std::vector<CanvasAppPreview> read_canvas_app_previews(std::vector<Json> rows);
std::vector<SearchHistoryEntry> read_search_history_entries(std::vector<Json> rows);
std::vector<std::string> read_relevant_search_history(std::vector<Json> rows);
std::set<std::string> read_client_batch_ids(std::vector<Json> rows);
std::vector<Json> read_live_snapshot_rows(std::vector<Json> rows);
Result<std::vector<std::string>> read_restored_sync_rows(std::vector<Json> rows);
Result<std::vector<std::pair<std::string, std::string>>> read_outbox_mutation_ids(std::vector<Json> rows);
Result<std::set<BlockedOutboxMutation>> read_blocked_outbox_mutations(std::vector<Json> rows);
Result<std::map<std::string, std::string>> read_messenger_avatars(std::vector<Json> rows);

} // namespace merivane::db
