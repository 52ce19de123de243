#include "plugins/agent/tools/telegram.hpp"

#include <fmt/format.h>
#include "support/json/peer_json.hpp"
#include "support/log.hpp"

#include "commands/event_emitter.hpp"
#include "types/agent/agent_events.hpp"
#include "types/agent/agent_records.hpp"
#include "support/quote.hpp"

namespace merivane::agent::tools {

namespace {

constexpr std::string_view kAddedChatsSql =
    "SELECT mc.chat_id AS \"chatId\", mc.auth_id AS \"authId\", COALESCE(mc.data ->> 'title', '') AS title "
    "FROM messenger_added_chat mac "
    "INNER JOIN messenger_chat mc ON mc.id = mac.chat_ref "
    "INNER JOIN context c ON c.id = mac.context_id "
    "INNER JOIN app_state state ON state.id = 1 "
    "WHERE mac.context_id = state.active_context_id AND mac.deleted = false AND mc.deleted = false AND c.deleted = false "
    "AND mc.messenger = 'Telegram'::messenger_variant AND c.user_id IS NOT DISTINCT FROM state.last_authenticated_user_id";

constexpr std::string_view kListChatsDescription =
    "List all Telegram chats added to the active application context for the current Telegram account. Use this before reading "
    "a chat named by the user. Compare the user's wording with the returned titles semantically, including transliteration and "
    "keyboard layout differences. Pass every plausible chatId to telegram_get_chat_messages; that tool asks the user to choose "
    "when there is more than one.";
constexpr std::string_view kListUnreadChatsDescription =
    "List Telegram chats with unread messages, mentions, or reactions. Only Telegram chats added to the active application "
    "context and belonging to the current Telegram account are visible. This operation does not mark anything as read.";
constexpr std::string_view kUnreadMessagesDescription =
    "Read only unread Telegram messages across all unread chats added to the active application context. Returns at most 200 "
    "messages grouped by chat. It also reports unread chats that only have reactions. Continue with nextCursor until hasMore is "
    "false when the user asks for all unread messages. This operation does not mark anything as read.";
constexpr std::string_view kChatMessagesDescription =
    "Read messages over a time period from chat candidates selected from telegram_list_chats. Always call telegram_list_chats "
    "first for a chat named by the user. Make exactly one call to this tool: pass one chatId when there is one clear semantic "
    "match, or every plausible chatId together when several titles fit. Never make a separate call per candidate. Multiple "
    "candidates trigger a human-in-the-loop choice before reading. For relative periods such as '5 days' use days=5; use "
    "days=30 for a month. Returns up to 200 newest-first messages without marking messages read. An empty messages array means "
    "there were no messages in the requested period.";
constexpr std::string_view kChatMatchingPrompt =
    "Select every Telegram chat that the user's chat reference could plausibly mean. Account for inflection, nicknames, "
    "transliteration between scripts, language variants, and keyboard-layout mistakes. Prefer recall over precision when "
    "ambiguous because a human will make the final choice. Return JSON only in the exact form {\"candidateIds\":[\"id\"]}. Use "
    "only IDs from availableChats.";

constexpr std::string_view kChatChoiceLabel = "Telegram chat choice";

Json telegram_empty_schema() {
    return Json{{"type", "object"}, {"properties", Json::object()}, {"additionalProperties", false}};
}

Json telegram_chats_json(const std::vector<AddedTelegramChat>& chats) {
    Json out = Json::array();
    for (const auto& chat : chats) out.push_back(added_chat_json(chat));
    return out;
}

Result<std::optional<std::string>> telegram_optional_text(const Json& value) {
    if (value.is_null()) return std::optional<std::string>{};
    if (!value.is_string()) return fail("invalid type: " + json_type_name(value) + ", expected a string");
    return std::optional<std::string>(value.get<std::string>());
}

Result<std::optional<std::int64_t>> telegram_optional_u32(const Json& value) {
    if (value.is_null()) return std::optional<std::int64_t>{};
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 4294967295ull)
        return std::optional<std::int64_t>(static_cast<std::int64_t>(value.get<std::uint64_t>()));
    if (value.is_number_unsigned()) return fail(fmt::format("invalid value: integer `{}`, expected u32", value.get<std::uint64_t>()));
    if (value.is_number_integer()) return fail(fmt::format("invalid value: integer `{}`, expected u32", value.get<std::int64_t>()));
    if (value.is_number_float()) return fail(fmt::format("invalid type: floating point `{}`, expected u32", value.get<double>()));
    return fail("invalid type: " + json_type_name(value) + ", expected u32");
}

struct ChatMessagesArgs {
    std::vector<std::string> chat_ids;
    std::string query;
    std::optional<std::int64_t> days;
    std::optional<std::string> since;
    std::optional<std::string> cursor;
};

Result<ChatMessagesArgs> decode_chat_messages_args(const Json& arguments) {
    ChatMessagesArgs args;
    Json chat_ids, query, days, since, cursor;
    if (arguments.is_array()) {
        if (arguments.size() < 2 || arguments.size() > 5)
            return fail(fmt::format("invalid length {}, expected struct GetChatMessagesArgs", arguments.size()));
        chat_ids = arguments[0];
        query = arguments[1];
        if (arguments.size() > 2) days = arguments[2];
        if (arguments.size() > 3) since = arguments[3];
        if (arguments.size() > 4) cursor = arguments[4];
    } else if (arguments.is_object()) {
        auto take = [&](const char* key, Json& into) {
            if (auto it = arguments.find(key); it != arguments.end()) into = *it;
        };
        if (!arguments.contains("chatIds")) return fail(std::string("missing field `chatIds`"));
        if (!arguments.contains("query")) return fail(std::string("missing field `query`"));
        take("chatIds", chat_ids);
        take("query", query);
        take("days", days);
        take("since", since);
        take("cursor", cursor);
    } else {
        return fail("invalid type: " + json_type_name(arguments) + ", expected struct GetChatMessagesArgs");
    }
    if (!chat_ids.is_array()) return fail("invalid type: " + json_type_name(chat_ids) + ", expected a sequence");
    for (const auto& id : chat_ids) {
        if (!id.is_string()) return fail("invalid type: " + json_type_name(id) + ", expected a string");
        args.chat_ids.push_back(id.get<std::string>());
    }
    if (!query.is_string()) return fail("invalid type: " + json_type_name(query) + ", expected a string");
    args.query = query.get<std::string>();
    auto d = telegram_optional_u32(days);
    if (!d) return fail(d.error());
    args.days = *d;
    auto s = telegram_optional_text(since);
    if (!s) return fail(s.error());
    args.since = *s;
    auto c = telegram_optional_text(cursor);
    if (!c) return fail(c.error());
    args.cursor = *c;
    return args;
}

// The candidate ids of the model's matching answer.
Result<std::vector<std::string>> parse_semantic_chat_candidates(const std::string& answer) {
    const auto open = answer.find('{');
    if (open == std::string::npos) return fail(std::string("Telegram semantic matching returned no JSON object"));
    const auto close = answer.rfind('}');
    if (close == std::string::npos || close < open)
        return fail(std::string("Telegram semantic matching returned incomplete JSON"));
    const std::string text = answer.substr(open, close - open + 1);
    if (auto bounded = wire::check_peer_json_bounds(text); !bounded)
        return fail(Error::wrap("Invalid Telegram semantic match result", bounded.error()));
    Json parsed;
    try {
        parsed = Json::parse(text);
    } catch (const Json::parse_error& e) {
        return fail(std::string("Invalid Telegram semantic match result: ") + e.what());
    }
    const Json* ids = nullptr;
    if (parsed.is_object()) {
        auto it = parsed.find("candidateIds");
        if (it == parsed.end()) return fail(std::string("Invalid Telegram semantic match result: missing field `candidateIds`"));
        ids = &*it;
    } else if (parsed.is_array() && parsed.size() == 1) {
        ids = &parsed[0];
    } else {
        return fail("Invalid Telegram semantic match result: invalid type: " + json_type_name(parsed) +
                               ", expected struct SemanticChatCandidates");
    }
    if (!ids->is_array())
        return fail("Invalid Telegram semantic match result: invalid type: " + json_type_name(*ids) + ", expected a sequence");
    std::vector<std::string> out;
    for (const auto& id : *ids) {
        if (!id.is_string())
            return fail("Invalid Telegram semantic match result: invalid type: " + json_type_name(id) + ", expected a string");
        out.push_back(id.get<std::string>());
    }
    return out;
}

// Asks the user which of several chats is meant: the chosen chat or the failure text.
Result<AddedTelegramChat> ask_telegram_chat_choice(const AgentToolContext& context, const std::string& query,
                                                                       const std::vector<AddedTelegramChat>& candidates) {
    auto& bridge = context.bridge;
    auto [id, receiver] = bridge->register_request();
    types::AgentTelegramChatChoiceRequest choice{.id = id, .query = query, .chat_id = context.source_chat_id};
    for (const auto& chat : candidates) choice.chats.push_back({.chat_id = chat.chat_id, .title = chat.title});
    types::AgentBridgeRequest request{std::move(choice)};
    auto notice = agent_request_notice(request);
    if (auto sent = commands::emit<types::events::AgentOperationRequestEvent>(context.app, request); !sent) {
        release_pending_agent_request(context.app, bridge, id);
        return fail(Error::wrap(fmt::format("Failed to emit {} request", kChatChoiceLabel), sent.error()));
    }
    agent_bridge_spawn_request_task(context.app, bridge, std::move(notice));
    auto [outcome, reply] = receiver.wait_for(bridge->approval_timeout());
    release_pending_agent_request(context.app, bridge, id);
    if (outcome == AgentBridgeReceiver::Outcome::timed_out) {
        if (auto sent = commands::emit<types::events::AgentOperationTimeoutEvent>(context.app, {.request_id = id}); !sent)
            log::warn("[agent::bridge] failed to emit operation timeout for {}: {}", id, sent.error().render());
        return fail(fmt::format("{} was not answered in time", kChatChoiceLabel));
    }
    if (outcome == AgentBridgeReceiver::Outcome::closed)
        return fail(fmt::format("Agent bridge response channel was closed for {}", kChatChoiceLabel));
    if (!*reply) return fail(reply->error());
    const auto* answer = std::get_if<types::AgentTelegramChatChoiceResult>(&**reply);
    if (!answer) return fail(std::string("Unexpected response for Telegram chat choice"));
    if (!answer->chat_id) return fail(std::string("Telegram chat selection was cancelled"));
    for (const auto& chat : candidates)
        if (chat.chat_id == *answer->chat_id) return chat;
    return fail(std::string("Selected Telegram chat is not a candidate"));
}

ToolResult<Json> telegram_chat_messages(const TelegramToolSetup& setup, ChatMessagesArgs args) {
    std::string ids = "[";
    for (std::size_t i = 0; i < args.chat_ids.size(); ++i) ids += (i ? ", " : "") + quote::plain(args.chat_ids[i]);
    ids += "]";
    log::info("[agent::telegram_get_chat_messages] call chat_ids={} days={} since={} cursor={}", ids,
              args.days ? fmt::format("Some({})", *args.days) : "None",
              args.since ? fmt::format("Some({})", quote::plain(*args.since)) : "None", args.cursor.has_value());
    auto added = load_added_telegram_chats(setup.query);
    if (!added) return tool_fail(added.error());
    if (!args.cursor) {
        Json available = Json::array();
        for (const auto& chat : *added)
            available.push_back(Json{{"authId", chat.auth_id}, {"chatId", chat.chat_id}, {"title", chat.title}});
        const std::string message = Json{{"availableChats", available}, {"userChatReference", args.query}}.dump(-1, ' ', false, Json::error_handler_t::replace);
        auto answer = setup.prompt(std::string(kChatMatchingPrompt), message, std::nullopt);
        if (!answer) return tool_fail(Error::wrap("Telegram semantic matching failed", answer.error()));
        auto matched = parse_semantic_chat_candidates(*answer);
        if (!matched) return tool_fail(matched.error());
        for (const auto& id : *matched) {
            const bool is_added = std::any_of(added->begin(), added->end(), [&](const auto& chat) { return chat.chat_id == id; });
            if (is_added && std::find(args.chat_ids.begin(), args.chat_ids.end(), id) == args.chat_ids.end()) args.chat_ids.push_back(id);
        }
    }
    std::vector<AddedTelegramChat> candidates;
    for (const auto& id : args.chat_ids) {
        if (std::any_of(candidates.begin(), candidates.end(), [&](const auto& chat) { return chat.chat_id == id; })) continue;
        auto it = std::find_if(added->begin(), added->end(), [&](const auto& chat) { return chat.chat_id == id; });
        if (it == added->end()) return tool_fail("Telegram chat " + id + " is not added to the active application context");
        candidates.push_back(*it);
    }
    if (candidates.empty()) return tool_fail("No Telegram chat candidates supplied");
    AddedTelegramChat chat = candidates.front();
    if (candidates.size() > 1) {
        auto chosen = ask_telegram_chat_choice(setup.context, args.query, candidates);
        if (!chosen) return tool_fail(chosen.error());
        chat = std::move(*chosen);
    }
    auto since = compute_since(args.days, args.since, setup.now());
    if (!since) return tool_fail(since.error());
    Json request_args = Json::object();
    request_args["chat"] = added_chat_json(chat);
    request_args["since"] = *since;
    request_args["cursor"] = args.cursor ? Json(*args.cursor) : Json(nullptr);
    auto data = agent_bridge_request_telegram(setup.context.bridge, setup.browser, {.name = "agentChatMessages", .args = std::move(request_args)});
    if (!data) return tool_fail(data.error());
    return std::move(*data);
}

// The list tools and the unread reader: load, ask the page, pass its answer on.
ToolResult<Json> telegram_page_call(const TelegramToolSetup& setup, std::string_view name, std::optional<Json> cursor) {
    auto added = load_added_telegram_chats(setup.query);
    if (!added) return tool_fail(added.error());
    Json args = Json::object();
    args["chats"] = telegram_chats_json(*added);
    if (cursor) args["cursor"] = *cursor;
    auto data = agent_bridge_request_telegram(setup.context.bridge, setup.browser, {.name = std::string(name), .args = std::move(args)});
    if (!data) return tool_fail(data.error());
    return std::move(*data);
}

// `definition` is the caller's, built once.
AgentTool telegram_list_tool(TelegramToolSetup setup, std::shared_ptr<const AgentToolDefinition> definition, std::string_view request) {
    AgentTool tool;
    std::string name = definition->name;
    tool.definition = std::move(definition);
    auto shared = std::make_shared<const TelegramToolSetup>(std::move(setup));
    tool.prepare = [shared, name, request](const Json& arguments) -> Result<std::function<ToolResult<Json>()>> {
        if (auto ok = empty_args(arguments, "EmptyArgs"); !ok) return fail(ok.error());
        return [shared, name, request] {
            log::info("[agent::{}] call", name);
            return telegram_page_call(*shared, request, std::nullopt);
        };
    };
    return tool;
}

} // namespace

Json added_chat_json(const AddedTelegramChat& chat) {
    Json out = Json::object();
    out["chatId"] = chat.chat_id;
    out["authId"] = chat.auth_id;
    out["title"] = chat.title;
    return out;
}

Result<std::vector<AddedTelegramChat>> load_added_telegram_chats(const ReadonlyQuery& query) {
    if (!query) return fail(std::string("Failed to load added Telegram chats: embedded DB was not opened after initialization"));
    auto rows = query(std::string(kAddedChatsSql), {});
    if (!rows) return fail(Error::wrap("Failed to load added Telegram chats", rows.error()));
    auto chats = types::read_messenger_chats(std::move(*rows));
    if (!chats) return fail(chats.error());
    return std::move(*chats);
}

Result<std::int64_t> compute_since(std::optional<std::int64_t> days, const std::optional<std::string>& since,
                                                       std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto now_seconds = floor<seconds>(now).time_since_epoch().count();
    if (days) {
        if (*days < 1 || *days > 3650) return fail(std::string("days must be between 1 and 3650"));
        return now_seconds - *days * 86400;
    }
    if (since) {
        auto parsed = parse_rfc3339(*since, true);
        if (!parsed) return fail(std::string("since must be an ISO-8601 date-time with a timezone offset"));
        return floor<seconds>(*parsed).time_since_epoch().count();
    }
    return now_seconds - 86400;
}

AgentTool telegram_list_chats_tool(TelegramToolSetup setup) {
    static const auto definition = shared_tool_definition("telegram_list_chats", std::string(kListChatsDescription), telegram_empty_schema());
    return telegram_list_tool(std::move(setup), definition, "agentListChats");
}

AgentTool telegram_list_unread_chats_tool(TelegramToolSetup setup) {
    static const auto definition =
        shared_tool_definition("telegram_list_unread_chats", std::string(kListUnreadChatsDescription), telegram_empty_schema());
    return telegram_list_tool(std::move(setup), definition, "agentListUnreadChats");
}

AgentTool telegram_get_unread_messages_tool(TelegramToolSetup setup) {
    AgentTool tool;
    static const auto definition =
        shared_tool_definition("telegram_get_unread_messages",
                               std::string(kUnreadMessagesDescription),
                               Json{{"type", "object"},
                           {"properties", {{"cursor", {{"type", "string"}, {"description", "Opaque nextCursor from the preceding call."}}}}},
                           {"additionalProperties", false}});
    tool.definition = definition;
    auto shared = std::make_shared<const TelegramToolSetup>(std::move(setup));
    tool.prepare = [shared](const Json& arguments) -> Result<std::function<ToolResult<Json>()>> {
        std::optional<std::string> cursor;
        if (arguments.is_array()) {
            if (arguments.size() > 1)
                return fail(fmt::format("invalid length {}, expected struct GetUnreadMessagesArgs with 1 element", arguments.size()));
            if (arguments.size() == 1) {
                auto c = telegram_optional_text(arguments[0]);
                if (!c) return fail(c.error());
                cursor = *c;
            }
        } else if (arguments.is_object()) {
            auto c = optional_string_arg(arguments, "cursor");
            if (!c) return fail(c.error());
            cursor = *c;
        } else {
            return fail("invalid type: " + json_type_name(arguments) + ", expected struct GetUnreadMessagesArgs");
        }
        return [shared, cursor] {
            log::info("[agent::telegram_get_unread_messages] call cursor={}", cursor.has_value());
            return telegram_page_call(*shared, "agentUnreadMessages", cursor ? Json(*cursor) : Json(nullptr));
        };
    };
    return tool;
}

AgentTool telegram_get_chat_messages_tool(TelegramToolSetup setup) {
    AgentTool tool;
    static const auto definition =
        shared_tool_definition("telegram_get_chat_messages",
                               std::string(kChatMessagesDescription),
                               Json{
            {"type", "object"},
            {"properties",
             {{"chatIds",
               {{"type", "array"},
                {"items", {{"type", "string"}}},
                {"minItems", 1},
                {"description", "One or more plausible chat IDs returned by telegram_list_chats. Multiple IDs ask the user to choose."}}},
              {"query", {{"type", "string"}, {"description", "The chat name or phrase originally used by the user, shown in the choice prompt."}}},
              {"days",
               {{"type", "integer"},
                {"minimum", 1},
                {"maximum", 3650},
                {"description", "Number of rolling 24-hour periods to read. Prefer this for relative user requests."}}},
              {"since",
               {{"type", "string"}, {"description", "Inclusive ISO-8601 start date-time with a timezone offset. Defaults to 24 hours ago."}}},
              {"cursor", {{"type", "string"}, {"description", "Opaque nextCursor from the preceding call for this chat."}}}}},
            {"required", Json::array({"chatIds", "query"})},
            {"additionalProperties", false}});
    tool.definition = definition;
    auto shared = std::make_shared<const TelegramToolSetup>(std::move(setup));
    tool.prepare = [shared](const Json& arguments) -> Result<std::function<ToolResult<Json>()>> {
        auto args = decode_chat_messages_args(arguments);
        if (!args) return fail(args.error());
        return [shared, args = std::move(*args)] { return telegram_chat_messages(*shared, args); };
    };
    return tool;
}

} // namespace merivane::agent::tools
