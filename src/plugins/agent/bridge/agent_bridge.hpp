#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "framework/app_handle.hpp"
#include "plugins/agent/agent_error.hpp"
#include "support/json.hpp"
#include "types/agent/agent_records.hpp"

namespace merivane::agent {

inline constexpr std::chrono::seconds kFsApprovalTimeout{600};
inline constexpr std::chrono::seconds kTelegramResponseTimeout{30};

// What answers a pending request: the messenger tab's data, or one of the pages' answers.
using AgentBridgeAnswer = std::variant<Json, types::AgentFsApprovalResult, types::AgentTelegramChatChoiceResult>;
// An answer, or the rejection that the waiting side receives.
using AgentBridgeReply = Result<AgentBridgeAnswer>;

namespace bridge_detail {
struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<AgentBridgeReply> reply;
    bool sender_gone = false;
    bool receiver_gone = false;
};
} // namespace bridge_detail

// The waiting side of one request. Destroying it makes later answers fail as "gone".
class AgentBridgeReceiver {
public:
    enum class Outcome { answered, closed, timed_out };
    explicit AgentBridgeReceiver(std::shared_ptr<bridge_detail::Slot> slot) : slot_(std::move(slot)) {}
    AgentBridgeReceiver(AgentBridgeReceiver&&) = default;
    AgentBridgeReceiver& operator=(AgentBridgeReceiver&&) = default;
    ~AgentBridgeReceiver();

    // Waits for the answer, the end of the sending side, or the time limit.
    std::pair<Outcome, std::optional<AgentBridgeReply>> wait_for(std::chrono::milliseconds limit);

private:
    std::shared_ptr<bridge_detail::Slot> slot_;
};

// What a chat's notification of a request shows: none without a source chat.
struct AgentRequestNotice {
    std::string request_id;
    std::string source_chat_id;
    std::string subject;
    int kind = 0;
};

// The notification hub's side of a request's notice. Publication blocks (it reads the database);
// `is_pending` tells it whether the request ended meanwhile.
struct AgentRequestNotices {
    std::function<void(const framework::AppHandle& app, const AgentRequestNotice& notice,
                       const std::function<bool(const std::string& request_id)>& is_pending)>
        publish;
    std::function<void(const framework::AppHandle& app, const std::string& request_id)> dismiss;
};

// The place where agent tools wait for the user or the messenger tab: a table of pending
// request ids, each with a one-shot reply channel. Its mutex is held only to insert, remove or
// look up an id, never while sending, emitting or waiting, so each request is answered at most
// once. Lives as long as the application; any thread.
class AgentBridge {
public:
    explicit AgentBridge(std::chrono::milliseconds approval_timeout = kFsApprovalTimeout,
                         std::chrono::milliseconds telegram_timeout = kTelegramResponseTimeout)
        : approval_timeout_(approval_timeout), telegram_timeout_(telegram_timeout) {}

    // A new random id and the receiving end of its channel.
    std::pair<std::string, AgentBridgeReceiver> register_request();
    bool is_pending(const std::string& id) const;
    // Removes the id if it is still there, which closes its channel.
    void release(const std::string& id);

    // 4613 when the id is not pending; 4614 (resolve) or 4616 (reject) when its waiting side is gone.
    AgentResult<void> resolve(const std::string& id, AgentBridgeAnswer answer);
    AgentResult<void> reject(const std::string& id, std::string message);

    // Set once while the program is assembled, before any request; unset, notices are only logged.
    void set_request_notices(AgentRequestNotices notices) { notices_ = std::move(notices); }
    const AgentRequestNotices& request_notices() const { return notices_; }
    // True the first time only: the missing notices are logged once per bridge.
    bool first_missing_notices() { return !missing_notices_logged_.exchange(true); }

    std::chrono::milliseconds approval_timeout() const { return approval_timeout_; }
    // How long a messenger request waits for the page.
    std::chrono::milliseconds telegram_timeout() const { return telegram_timeout_; }

private:
    struct Sender {
        std::shared_ptr<bridge_detail::Slot> slot;
        Sender(std::shared_ptr<bridge_detail::Slot> s) : slot(std::move(s)) {}
        Sender(Sender&&) = default;
        Sender& operator=(Sender&&) = default;
        ~Sender();
        bool send(AgentBridgeReply reply);
    };
    std::optional<Sender> take(const std::string& id);

    std::chrono::milliseconds approval_timeout_;
    std::chrono::milliseconds telegram_timeout_;
    AgentRequestNotices notices_;
    std::atomic<bool> missing_notices_logged_{false};
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Sender> pending_;
};

std::shared_ptr<AgentBridge> agent_bridge_new();

// The fields of a file-operation approval that a tool asks for.
struct FsApprovalAsk {
    types::AgentFsOperation operation = types::AgentFsOperation::Read;
    std::string path;
    std::optional<std::string> context_relative_path;
    std::string reason;
    std::optional<std::string> source_chat_id;
};

std::optional<AgentRequestNotice> agent_request_notice(const types::AgentBridgeRequest& request);
// Starts the request's chat notification on the blocking pool and returns at once; nothing
// without a notice. Without the hub's calls the notice is only logged, once per process.
void agent_bridge_spawn_request_task(const framework::AppHandle& app, const std::shared_ptr<AgentBridge>& bridge,
                                     std::optional<AgentRequestNotice> notice);
// Ends a request: removes it if still pending (its waiter sees the channel closed) and withdraws
// its notification.
void release_pending_agent_request(const framework::AppHandle& app, const std::shared_ptr<AgentBridge>& bridge,
                                   const std::string& request_id);

// Announces the approval to the pages and waits for their answer (the bridge's limit, 600 s):
// the approved value, or 4621 to 4623, or the pages' rejection. Blocking.
AgentResult<bool> agent_bridge_request_fs_approval(const framework::AppHandle& app,
                                                   const std::shared_ptr<AgentBridge>& bridge, FsApprovalAsk ask);

// The messenger tab's agentResponse: "ok" resolves with its data, any other status rejects with
// its error text ("Telegram request failed" when none); a failure is only logged.
struct TelegramAgentResponse {
    std::string request_id;
    std::string status;
    std::optional<std::string> error;
    Json data;
};
void telegram_bridge_response(AgentBridge& bridge, TelegramAgentResponse response);

} // namespace merivane::agent
