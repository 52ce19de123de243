#include "plugins/agent/bridge/agent_bridge.hpp"

#include <atomic>

#include "support/log.hpp"

#include "commands/event_emitter.hpp"
#include "framework/runtime.hpp"
#include "support/random.hpp"
#include "types/agent/agent_events.hpp"
#include "types/agent/agent_records.hpp"

namespace merivane::agent {

namespace {

constexpr std::string_view kFsApprovalLabel = "agent filesystem approval";

} // namespace

AgentBridgeReceiver::~AgentBridgeReceiver() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->receiver_gone = true;
}

std::pair<AgentBridgeReceiver::Outcome, std::optional<AgentBridgeReply>> AgentBridgeReceiver::wait_for(
    std::chrono::milliseconds limit) {
    std::unique_lock lock(slot_->mutex);
    const bool woke = slot_->ready.wait_for(lock, limit, [&] { return slot_->reply.has_value() || slot_->sender_gone; });
    if (slot_->reply) return {Outcome::answered, std::move(slot_->reply)};
    if (woke) return {Outcome::closed, std::nullopt};
    return {Outcome::timed_out, std::nullopt};
}

AgentBridge::Sender::~Sender() {
    if (!slot) return;
    {
        std::lock_guard lock(slot->mutex);
        slot->sender_gone = true;
    }
    slot->ready.notify_all();
}

bool AgentBridge::Sender::send(AgentBridgeReply reply) {
    {
        std::lock_guard lock(slot->mutex);
        if (slot->receiver_gone) return false;
        slot->reply = std::move(reply);
    }
    slot->ready.notify_all();
    return true;
}

std::pair<std::string, AgentBridgeReceiver> AgentBridge::register_request() {
    auto slot = std::make_shared<bridge_detail::Slot>();
    std::string id = random::uuid_v4();
    std::optional<Sender> replaced;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(id);
        if (it != pending_.end()) {
            replaced.emplace(std::move(it->second));
            pending_.erase(it);
        }
        pending_.emplace(id, Sender(slot));
    }
    return {id, AgentBridgeReceiver(std::move(slot))};
}

bool AgentBridge::is_pending(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return pending_.contains(id);
}

std::optional<AgentBridge::Sender> AgentBridge::take(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return std::nullopt;
    std::optional<Sender> sender(std::move(it->second));
    pending_.erase(it);
    return sender;
}

void AgentBridge::release(const std::string& id) {
    auto sender = take(id);  // closes the channel outside the lock
}

AgentResult<void> AgentBridge::resolve(const std::string& id, AgentBridgeAnswer answer) {
    auto sender = take(id);
    if (!sender) return agent_fail(4613, "Agent bridge request was not found: " + id);
    if (!sender->send(std::move(answer))) return agent_fail(4614, "Failed to resolve agent bridge request");
    return {};
}

AgentResult<void> AgentBridge::reject(const std::string& id, std::string message) {
    auto sender = take(id);
    if (!sender) return agent_fail(4613, "Agent bridge request was not found: " + id);
    if (!sender->send(fail(Error::coded(4615, std::move(message))))) return agent_fail(4616, "Failed to reject agent bridge request");
    return {};
}

std::shared_ptr<AgentBridge> agent_bridge_new() { return std::make_shared<AgentBridge>(); }

std::optional<AgentRequestNotice> agent_request_notice(const types::AgentBridgeRequest& request) {
    if (const auto* fs = std::get_if<types::AgentFsApprovalRequest>(&request)) {
        if (!fs->chat_id) return std::nullopt;
        return AgentRequestNotice{fs->id, *fs->chat_id, fs->context_relative_path.value_or(fs->path), static_cast<int>(fs->operation)};
    }
    const auto& choice = std::get<types::AgentTelegramChatChoiceRequest>(request);
    if (!choice.chat_id) return std::nullopt;
    return AgentRequestNotice{choice.id, *choice.chat_id, choice.query, 6};
}

void agent_bridge_spawn_request_task(const framework::AppHandle& app, const std::shared_ptr<AgentBridge>& bridge,
                                     std::optional<AgentRequestNotice> notice) {
    if (!notice) return;
    if (!bridge->request_notices().publish) {
        if (bridge->first_missing_notices())
            log::info("[agent::bridge] agent request notifications are not available in this build");
        return;
    }
    app.runtime().spawn_blocking([app, bridge, notice = std::move(*notice)] {
        bridge->request_notices().publish(app, notice, [bridge](const std::string& id) { return bridge->is_pending(id); });
    });
}

void release_pending_agent_request(const framework::AppHandle& app, const std::shared_ptr<AgentBridge>& bridge,
                                   const std::string& request_id) {
    bridge->release(request_id);
    if (const auto& dismiss = bridge->request_notices().dismiss) dismiss(app, request_id);
}

AgentResult<bool> agent_bridge_request_fs_approval(const framework::AppHandle& app, const std::shared_ptr<AgentBridge>& bridge,
                                                   FsApprovalAsk ask) {
    auto [id, receiver] = bridge->register_request();
    types::AgentBridgeRequest request{types::AgentFsApprovalRequest{
        .id = id,
        .operation = ask.operation,
        .path = std::move(ask.path),
        .context_relative_path = std::move(ask.context_relative_path),
        .reason = std::move(ask.reason),
        .chat_id = std::move(ask.source_chat_id)}};
    auto notice = agent_request_notice(request);
    if (auto sent = commands::emit<types::events::AgentOperationRequestEvent>(app, request); !sent) {
        release_pending_agent_request(app, bridge, id);
        return agent_fail(4621, fmt::format("Failed to emit {} request", kFsApprovalLabel), sent.error());
    }
    agent_bridge_spawn_request_task(app, bridge, std::move(notice));

    auto [outcome, reply] = receiver.wait_for(bridge->approval_timeout());
    AgentResult<bool> result = false;
    if (outcome == AgentBridgeReceiver::Outcome::timed_out) {
        if (auto sent = commands::emit<types::events::AgentOperationTimeoutEvent>(app, {.request_id = id}); !sent)
            log::warn("[agent::bridge] failed to emit operation timeout for {}: {}", id, sent.error().render());
        result = agent_fail(4623, fmt::format("{} was not answered in time", kFsApprovalLabel));
    } else if (outcome == AgentBridgeReceiver::Outcome::closed) {
        result = agent_fail(4622, fmt::format("Agent bridge response channel was closed for {}", kFsApprovalLabel));
    } else if (!*reply) {
        result = fail(reply->error());
    } else if (const auto* approval = std::get_if<types::AgentFsApprovalResult>(&**reply)) {
        result = approval->approved;
    } else if (std::holds_alternative<types::AgentTelegramChatChoiceResult>(**reply)) {
        result = agent_fail(4622, "Unexpected Telegram chat choice for filesystem approval");
    } else {
        result = agent_fail(4622, "Unexpected Telegram response for filesystem approval");
    }
    release_pending_agent_request(app, bridge, id);
    return result;
}

void telegram_bridge_response(AgentBridge& bridge, TelegramAgentResponse response) {
    auto outcome = response.status == "ok"
                       ? bridge.resolve(response.request_id, AgentBridgeAnswer(std::in_place_index<0>, std::move(response.data)))
                       : bridge.reject(response.request_id, response.error.value_or("Telegram request failed"));
    if (!outcome) log::warn("[agent::telegram] Failed to resolve response: {}", outcome.error());
}

} // namespace merivane::agent
