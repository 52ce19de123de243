/*
 * Turns JSON rows from the database into typed records and narrows a provider's model list to the
 * allowed ids. Most readers pass their rows to read_rows with a context text, while the messenger
 * reader checks its columns by hand. The codecs behind the typed readers are instantiated at the
 * end.
 */
#include "types/db/row_records.hpp"

#include <array>
#include <string_view>

#include "support/json/codec_instances.hpp"
#include "types/db/row_reader.hpp"
#include "support/ascii.hpp"

namespace merivane::types {

namespace {

constexpr const char* kContextSummaryRowError = "Malformed context summary row";

// Keep entries in lower case: the filter lowers the incoming id and compares whole texts. The size
// must match too, since a spare slot would be an empty text that matches an empty id.
constexpr std::array<std::string_view, 12> kAllowedModels = {
    "gpt-5.5",        "gpt-5.6",        "gpt-5.6-sol",     "gpt-5.6-luna",
    "gpt-5.6-terra",  "claude-opus-5",  "claude-fable-5",  "claude-sonnet-5",
    "claude-haiku-4-5-20251001",        "gemini-3.5-flash", "gemini-3.6-flash", "gemini-3.1-pro-preview"};

} // namespace

std::string row_text_or_empty(const Json& row, const char* key) {
    if (!row.is_object()) return {};
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<std::vector<NoteRow>> read_note_rows(std::vector<Json> rows) {
    return read_rows<NoteRow>(std::move(rows), kContextSummaryRowError);
}

Result<std::vector<AppRow>> read_app_rows(std::vector<Json> rows) {
    return read_rows<AppRow>(std::move(rows), kContextSummaryRowError);
}

Result<ActiveContextRow> read_active_context_row(const Json& row) {
    auto record = read_row<ActiveContextRow>(row);
    // A single row does not pass through read_rows, so the context text is added here in the same
    // way.
    if (!record) return fail(merivane::Error::wrap(kContextSummaryRowError, record.error()));
    return record;
}

Result<std::vector<CanvasApp>> read_canvas_app_records(std::vector<Json> rows) {
    return read_rows<CanvasApp>(std::move(rows), "[load_canvas_apps] malformed canvas app row");
}

Result<std::vector<ContextInventoryRow>> read_context_inventory_rows(std::vector<Json> rows) {
    return read_rows<ContextInventoryRow>(std::move(rows), "failed to decode context inventory row");
}

Result<std::vector<MessengerChatListItem>> read_messenger_chats(std::vector<Json> rows) {
    std::vector<MessengerChatListItem> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        const bool object = r.is_object();
        // A row that is no object gets this message too. The presence test must come first,
        // because indexing a const object cannot supply a missing key.
        if (!object || !r.contains("chatId") || !r["chatId"].is_string()) return fail("Telegram chat ID is missing");
        if (!r.contains("authId") || !r["authId"].is_string()) return fail("Telegram auth ID is missing");
        out.push_back({r["chatId"], r["authId"], row_text_or_empty(r, "title")});
    }
    return out;
}

std::vector<AgentProviderModel> filter_provider_models(const std::vector<ProviderModelEntry>& entries) {
    std::vector<AgentProviderModel> out;
    for (const auto& e : entries) {
        const std::string lowered = ascii::lower(e.id);
        bool allowed = false;
        for (auto id : kAllowedModels) allowed = allowed || lowered == id;
        // The id goes out as given: "GPT-5.5" matches "gpt-5.5" but stays "GPT-5.5".
        if (allowed) out.push_back({e.id, e.display_name.value_or(e.id)});
    }
    return out;
}

} // namespace merivane::types

namespace merivane::wire {
// Each described type of row_records.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(types::ActiveContextRow, types::AppRow, types::NoteRow, types::CanvasApp, types::ContextInventoryRow)
} // namespace merivane::wire
