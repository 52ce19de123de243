/*
 * Builds and publishes the notifications for an agent's reply and for a tool request. Both paths
 * first resolve the chat id to an AgentTarget through one database query, then fill a shared
 * envelope with the id, kind, content and payload of their own, and hand it to the center. A chat
 * that does not resolve publishes nothing, while missing templates only make the text poorer.
 * Request ids are derived from the bridge request, which is how a later dismissal finds the
 * notification again.
 */
#include "plugins/notifications/kinds/agent.hpp"

#include "plugins/notifications/center.hpp"
#include "plugins/notifications/hub.hpp"
#include "plugins/notifications/kinds/kind_text.hpp"
#include "plugins/notifications/templates.hpp"
#include "support/log.hpp"
#include "support/random.hpp"

namespace merivane::notifications::agent {
namespace ev = types::events;

namespace {

// The ids are cast to text because resolve_agent_target accepts only string values. IS NOT
// DISTINCT FROM treats two nulls as equal, so with no last authenticated user the contexts without
// a user still match, where a plain = would drop them. The inner joins give no row when the agent,
// the context or the app_state row is absent.
constexpr std::string_view kAgentTargetQuery =
    "SELECT ai_chat.context_id::text AS context_id,\n"
    "            ai_chat.title AS chat_title,\n"
    "            ai_agent.id::text AS agent_id,\n"
    "            ai_agent.name AS agent_name\n"
    "     FROM ai_chat\n"
    "     INNER JOIN ai_agent ON ai_agent.id = ai_chat.agent_id\n"
    "     INNER JOIN context ON context.id = ai_chat.context_id\n"
    "     INNER JOIN app_state ON app_state.id = 1\n"
    "     WHERE ai_chat.id = $1::uuid\n"
    "       AND context.deleted = false\n"
    "       AND context.user_id IS NOT DISTINCT FROM app_state.last_authenticated_user_id";

// The result points into `ask` and is valid only as long as it. An index above 6 gives null, and
// the request is then shown by its subject alone.
const std::string* agent_ask_template(const types::args::AskTemplates& ask, std::uint8_t kind) {
    switch (kind) {
    case 0: return &ask.file_search;
    case 1: return &ask.file_read;
    case 2: return &ask.file_write;
    case 3: return &ask.file_copy;
    case 4: return &ask.file_move;
    case 5: return &ask.file_delete;
    case 6: return &ask.telegram_chat;
    default: return nullptr;
    }
}

std::optional<types::args::AgentTemplates> agent_templates(const framework::AppHandle& app) {
    auto templates = read_agent_templates(app);
    if (!templates) log::warn("[agent_templates] localized templates are not set yet");
    return templates;
}

ev::NotificationContent agent_content(const AgentTarget& target, const std::optional<std::string>& body) {
    ev::NotificationContent content;
    content.source = {"agent:" + target.agent_id, target.agent_name};
    content.title = non_blank_text_of(target.chat_title);
    content.body = non_blank_text_of(body);
    return content;
}

// Sets what replies and requests share; the caller still has to set id, kind, content and payload.
// The context id goes into both the audience and the route, so the notification is addressed to
// the same context that its click opens.
ev::NotificationEnvelope agent_envelope(const framework::AppHandle& app, const AgentTarget& target) {
    ev::NotificationEnvelope e;
    e.audience = ev::Audience{ev::AudienceContext{target.context_id}};
    auto hub = hub_of(app);
    e.received_at = hub ? hub->now_ms() : 0;
    e.route = ev::NotificationRoute{target.context_id, ev::RouteTarget{ev::RouteAgentChat{target.chat_id}}};
    e.origin = ev::Origin::App;
    e.dedup = ev::Dedup::Once;
    e.deferral = ev::Deferral::UntilContext;
    return e;
}

} // namespace

std::optional<AgentTarget> resolve_agent_target(const framework::AppHandle& app, const std::string& chat_id) {
    auto hub = hub_of(app);
    if (!hub) return std::nullopt;
    // The chat id travels as a parameter and is cast to uuid in the statement, so a malformed id
    // comes back as a query error, which is logged, and not as an empty result.
    auto rows = hub->environment().readonly_query(app, std::string(kAgentTargetQuery), {Json(chat_id)});
    if (!rows) {
        log::warn("[resolve] failed to resolve chat {}: {}", chat_id, rows.error().render());
        return std::nullopt;
    }
    if (rows->empty()) return std::nullopt;
    const auto& row = rows->front();
    // Gives null for a missing column as well as for one that is not a string, such as a database
    // null. The pointer refers into `rows`.
    auto text = [&](const char* key) -> const Json* {
        auto it = row.find(key);
        return it != row.end() && it->is_string() ? &*it : nullptr;
    };
    const auto* context = text("context_id");
    const auto* agent = text("agent_id");
    const auto* name = text("agent_name");
    // Context, agent id and agent name are required; the title is optional, so an untitled chat
    // still resolves.
    if (!context || !agent || !name) return std::nullopt;
    AgentTarget target{chat_id, context->get<std::string>(), agent->get<std::string>(), name->get<std::string>(), std::nullopt};
    if (const auto* title = text("chat_title")) target.chat_title = title->get<std::string>();
    return target;
}

ev::NotificationContent agent_reply_content(const framework::AppHandle& app, const AgentTarget& target) {
    auto templates = agent_templates(app);
    // Without templates the reply's notification goes out with no body.
    return agent_content(target, templates ? std::optional<std::string>(templates->replied) : std::nullopt);
}

ev::NotificationContent agent_request_content(const framework::AppHandle& app, const AgentTarget& target, std::uint8_t kind,
                                              const std::string& subject) {
    auto templates = agent_templates(app);
    const std::string* ask = templates ? agent_ask_template(templates->ask, kind) : nullptr;
    // An ask template "Read" with the subject "notes.txt" gives "Read notes.txt".
    return agent_content(target, ask ? *ask + " " + subject : subject);
}

ev::NotificationEnvelope build_agent_reply_envelope(const framework::AppHandle& app, const AgentTarget& target, const std::string& reply) {
    auto e = agent_envelope(app, target);
    // A fresh random id keeps two replies in one chat apart under Dedup::Once.
    e.id.value = std::string(kAgentReplyIdPrefix) + merivane::random::uuid_v4();
    e.kind = ev::NotificationKind::AgentReply;
    e.content = agent_reply_content(app, target);
    auto trimmed = trim_notification_text(reply);
    // The reply's text travels in the payload only, as the visible body is the template's. A blank
    // reply keeps its key with a null value, and a longer one is cut to kAgentReplyChars after
    // trimming, so outer whitespace does not use up the limit.
    wire::JsonValue carried = trimmed.empty() ? wire::JsonValue(nullptr) : wire::JsonValue(truncate_notification_chars(trimmed, kAgentReplyChars));
    e.payload = wire::JsonValue{{"chat", target.chat_id}, {"reply", carried}};
    return e;
}

ev::NotificationEnvelope build_agent_request_envelope(const framework::AppHandle& app, const AgentRequestNotice& notice,
                                                      const AgentTarget& target) {
    auto e = agent_envelope(app, target);
    e.id.value = std::string(kAgentRequestIdPrefix) + notice.request_id;
    e.kind = ev::NotificationKind::AgentRequest;
    e.content = agent_request_content(app, target, notice.kind, notice.subject);
    e.payload = wire::JsonValue{{"chat", target.chat_id}, {"requestId", notice.request_id}, {"subject", notice.subject}};
    return e;
}

void publish_agent_reply(const framework::AppHandle& app, const std::string& chat_id, const std::string& reply) {
    auto target = resolve_agent_target(app, chat_id);
    if (!target) return;
    center::publish(app, build_agent_reply_envelope(app, *target, reply));
}

// The pending check has to come after the publishing. A request that ends earlier may have had its
// dismissal run before there was anything to withdraw, and this check catches it; one that ends
// later finds the notification already published. An empty `is_pending` counts as ended, so the
// notification is withdrawn at once.
void publish_agent_request(const framework::AppHandle& app, const AgentRequestNotice& notice,
                           const std::function<bool(const std::string& request_id)>& is_pending) {
    if (auto target = resolve_agent_target(app, notice.source_chat_id))
        center::publish(app, build_agent_request_envelope(app, notice, *target));
    // Answered while the chat was looked up: the notification must not outlive its request.
    if (!is_pending || !is_pending(notice.request_id)) dismiss_agent_request(app, notice.request_id);
}

// Rebuilds the id from the same prefix and request id as build_agent_request_envelope; the two
// must change together.
void dismiss_agent_request(const framework::AppHandle& app, const std::string& request_id) {
    notification_center_dismiss(app, {std::string(kAgentRequestIdPrefix) + request_id});
}

} // namespace merivane::notifications::agent
