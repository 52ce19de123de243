#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/acl.hpp"
#include "framework/app_handle.hpp"
#include "framework/invoke_types.hpp"
#include "support/json.hpp"

namespace merivane::framework {

// A one-shot reply channel to the calling page. The first reply is delivered; later ones are
// ignored and logged. A responder destroyed without a reply rejects the call, so a page never
// waits for a reply that cannot come. Move-only; any thread may reply.
class Responder {
public:
    Responder(std::string command, ReplySink sink);
    Responder(Responder&&) noexcept;
    Responder& operator=(Responder&&) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    // The value already written as compact JSON (the wire writer's output), sent as it stands.
    void resolve_text(std::string json);
    void reject_text(std::string json);
    // A binary answer: the bytes reach the page as they are.
    void resolve_bytes(std::vector<std::uint8_t> bytes);
    // Conveniences that write the tree first.
    void resolve(const Json& value);
    void reject(const Json& value);
    void reply(InvokeReply reply);
    bool replied() const;
    // Keeps `ticket` until the reply has been delivered (or the responder is destroyed): how the
    // application counts the calls in flight.
    void hold(std::shared_ptr<void> ticket);
    const std::string& command() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One call of a command as the framework delivers it: the calling window's label, the command
// name, the payload, the responder, the application (state registry included) and, for plugin
// commands, what the access list admitted. Owned by exactly one handler until its reply.
class CommandInvocation {
public:
    CommandInvocation(AppHandle app, std::string window_label, std::string command, InvokePayload payload,
                      Responder responder);
    CommandInvocation(CommandInvocation&&) noexcept = default;
    CommandInvocation& operator=(CommandInvocation&&) noexcept = default;

    const std::string& window_label() const { return window_label_; }
    // Every window hosts one webview with the window's label.
    const std::string& webview_label() const { return window_label_; }
    const std::string& command() const { return command_; }
    const InvokePayload& payload() const { return payload_; }
    // The JSON arguments, or nullptr when the payload is raw bytes.
    const JsonArgs* args() const { return std::get_if<JsonArgs>(&payload_); }

    const AppHandle& app() const { return app_; }
    // True for a call that arrived after the application began to stop: a handler answers it
    // with its refusal (shutting_down_message in its own form) and runs nothing.
    bool shutting_down() const { return shutting_down_; }
    StateRegistry& state_registry() const { return app_.state_registry(); }
    template <class T>
    std::shared_ptr<T> state() const {
        return app_.state<T>();
    }

    Responder& responder() { return responder_; }
    Responder take_responder() { return std::move(responder_); }
    void resolve_text(std::string json) { responder_.resolve_text(std::move(json)); }
    void reject_text(std::string json) { responder_.reject_text(std::move(json)); }
    void resolve_bytes(std::vector<std::uint8_t> bytes) { responder_.resolve_bytes(std::move(bytes)); }
    void resolve(const Json& value) { responder_.resolve(value); }
    void reject(const Json& value) { responder_.reject(value); }

    // The access list the call was checked against.
    const AccessList& access_list() const { return app_.access_list(); }
    // For an admitted plugin command: the plugin's name, the command within it and the scopes.
    const std::optional<Admission>& admission() const { return admission_; }
    const std::string& plugin_name() const { return plugin_name_; }
    const std::string& plugin_command() const { return plugin_command_; }

private:
    friend class AppCore;
    AppHandle app_;
    std::string window_label_;
    std::string command_;
    InvokePayload payload_;
    Responder responder_;
    std::optional<Admission> admission_;
    std::string plugin_name_;
    std::string plugin_command_;
    bool shutting_down_ = false;
};

} // namespace merivane::framework
