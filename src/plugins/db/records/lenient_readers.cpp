#include "plugins/db/records/lenient_readers.hpp"

#include <array>
#include <string_view>

namespace merivane::db {
std::string row_text_or_empty(const Json& row, const char* key) {
    if (!row.is_object()) return {};
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

namespace {

Result<std::string> required_text(const Json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return fail(std::string("missing or invalid string field ") + key);
    return it->get<std::string>();
}

constexpr std::array<std::string_view, 12> kAllowedModels = {
    "gpt-5.5",        "gpt-5.6",        "gpt-5.6-sol",     "gpt-5.6-luna",
    "gpt-5.6-terra",  "claude-opus-5",  "claude-fable-5",  "claude-sonnet-5",
    "claude-haiku-4-5-20251001",        "gemini-3.5-flash", "gemini-3.6-flash", "gemini-3.1-pro-preview"};

} // namespace

std::vector<CanvasAppPreview> read_canvas_app_previews(std::vector<Json> rows) {
    std::vector<CanvasAppPreview> out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out.push_back({row_text_or_empty(r, "context_id"), row_text_or_empty(r, "app_id"), row_text_or_empty(r, "icon")});
    return out;
}

std::vector<SearchHistoryEntry> read_search_history_entries(std::vector<Json> rows) {
    std::vector<SearchHistoryEntry> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back({row_text_or_empty(r, "id"), row_text_or_empty(r, "query"), row_text_or_empty(r, "created_at")});
    return out;
}

std::vector<std::string> read_relevant_search_history(std::vector<Json> rows) {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(row_text_or_empty(r, "query"));
    return out;
}

std::set<std::string> read_client_batch_ids(std::vector<Json> rows) {
    std::set<std::string> out;
    for (const auto& r : rows)
        if (r.is_object() && r.contains("client_batch_id") && r["client_batch_id"].is_string()) out.insert(r["client_batch_id"]);
    return out;
}

std::vector<Json> read_live_snapshot_rows(std::vector<Json> rows) {
    std::vector<Json> out;
    out.reserve(rows.size());
    for (auto& r : rows) out.push_back(r.is_object() ? std::move(r) : Json::object());
    return out;
}

Result<std::vector<std::string>> read_restored_sync_rows(std::vector<Json> rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        if (!r.is_object()) return fail("restored sync row must be an object");
        out.push_back(TRY(required_text(r, "id")));
    }
    return out;
}

Result<std::vector<std::pair<std::string, std::string>>> read_outbox_mutation_ids(std::vector<Json> rows) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : rows) {
        if (!r.is_object()) return fail("sync shape state row must be object");
        auto id = TRY(required_text(r, "id"));
        auto mutation = TRY(required_text(r, "client_mutation_id"));
        out.emplace_back(std::move(id), std::move(mutation));
    }
    return out;
}

Result<std::set<BlockedOutboxMutation>> read_blocked_outbox_mutations(std::vector<Json> rows) {
    std::set<BlockedOutboxMutation> out;
    for (const auto& r : rows) {
        if (!r.is_object()) return fail("blocked outbox mutation row must be object");
        auto hash = r.find("values_hash");
        if (hash == r.end() || !(hash->is_null() || hash->is_string()))
            return fail("blocked outbox mutation has invalid values_hash");
        BlockedOutboxMutation m;
        if (hash->is_string()) m.values_hash = hash->get<std::string>();
        m.table_key = TRY(required_text(r, "table_key"));
        m.op = TRY(required_text(r, "op"));
        m.pk_hash = TRY(required_text(r, "pk_hash"));
        out.insert(std::move(m));
    }
    return out;
}

Result<std::vector<MessengerChatListItem>> read_messenger_chats(std::vector<Json> rows) {
    std::vector<MessengerChatListItem> out;
    for (const auto& r : rows) {
        const bool object = r.is_object();
        if (!object || !r.contains("chatId") || !r["chatId"].is_string()) return fail("Telegram chat ID is missing");
        if (!r.contains("authId") || !r["authId"].is_string()) return fail("Telegram auth ID is missing");
        out.push_back({r["chatId"], r["authId"], row_text_or_empty(r, "title")});
    }
    return out;
}

Result<std::map<std::string, std::string>> read_messenger_avatars(std::vector<Json> rows) {
    std::map<std::string, std::string> out;
    for (const auto& r : rows) {
        if (!r.is_object()) return fail("messenger avatar row is not an object");
        std::string values[2];
        const char* keys[2] = {"ref", "url"};
        for (int i = 0; i < 2; ++i) {
            auto it = r.find(keys[i]);
            if (it == r.end() || !it->is_string()) return fail(std::string("global search row has invalid ") + keys[i]);
            values[i] = it->get<std::string>();
        }
        out[values[0]] = values[1]; // a later row replaces the url
    }
    return out;
}

std::vector<AgentProviderModel> filter_provider_models(const std::vector<ProviderModelEntry>& entries) {
    std::vector<AgentProviderModel> out;
    for (const auto& e : entries) {
        std::string lowered = e.id;
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        bool allowed = false;
        for (auto id : kAllowedModels) allowed = allowed || lowered == id;
        if (allowed) out.push_back({e.id, e.display_name.value_or(e.id)});
    }
    return out;
}

} // namespace merivane::db
