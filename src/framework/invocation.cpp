#include "framework/invocation.hpp"

#include <atomic>

#include "framework/transport/ipc_message.hpp"
#include "support/log.hpp"

namespace merivane::framework {

struct Responder::State {
    std::string command;
    ReplySink sink;
    std::atomic<bool> replied{false};
    std::shared_ptr<void> ticket;
};

Responder::Responder(std::string command, ReplySink sink)
    : state_(std::make_unique<State>(std::move(command), std::move(sink))) {}

Responder::Responder(Responder&&) noexcept = default;

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        Responder dropped(std::move(*this)); // an unreplied responder being replaced still rejects
        state_ = std::move(other.state_);
    }
    return *this;
}

Responder::~Responder() {
    if (state_ && !state_->replied.load())
        reject(Json("command " + state_->command + " ended without a reply"));
}

void Responder::resolve_text(std::string json) { reply(InvokeReply(JsonText{std::move(json)})); }

void Responder::reject_text(std::string json) { reply(fail(rejection(std::move(json)))); }

void Responder::resolve_bytes(std::vector<std::uint8_t> bytes) { reply(InvokeReply(ReplyValue::binary(std::move(bytes)))); }

void Responder::resolve(const Json& value) { resolve_text(transport::wire_dump(value)); }

void Responder::reject(const Json& value) { reject_text(transport::wire_dump(value)); }

void Responder::reply(InvokeReply reply) {
    if (!state_) {
        log::warn("[ipc] reply through a moved-from responder ignored");
        return;
    }
    if (state_->replied.exchange(true)) {
        log::warn("[ipc] second reply to command {} ignored", state_->command);
        return;
    }
    if (state_->sink)
        state_->sink(std::move(reply));
    state_->ticket.reset();
}

void Responder::hold(std::shared_ptr<void> ticket) {
    if (state_)
        state_->ticket = std::move(ticket);
}

bool Responder::replied() const { return !state_ || state_->replied.load(); }

const std::string& Responder::command() const {
    static const std::string empty;
    return state_ ? state_->command : empty;
}

CommandInvocation::CommandInvocation(AppHandle app, std::string window_label, std::string command,
                                     InvokePayload payload, Responder responder)
    : app_(std::move(app)), window_label_(std::move(window_label)), command_(std::move(command)),
      payload_(std::move(payload)), responder_(std::move(responder)) {}

} // namespace merivane::framework
