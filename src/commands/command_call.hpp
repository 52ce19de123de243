#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "commands/command_table.hpp"
#include "framework/app_handle.hpp"
#include "framework/invocation.hpp"
#include "support/json.hpp"
#include "types/error.hpp"

namespace merivane::commands {

// A body's failure: the command error record, or a text (plain failure text or an error kind's
// wire name) that the page receives as a JSON string.
using CommandFailure = std::variant<types::Error, std::string>;
using CommandOutcome = std::expected<Json, CommandFailure>;

// The page's failure value: the error record as an object, a text as a JSON string.
Json failure_value(const CommandFailure& failure);

// The reply of a body that finishes later, from any thread. The first `finish` replies; dropping
// it unanswered rejects the call, so the page never waits for a reply that cannot come.
class DeferredReply {
public:
    explicit DeferredReply(framework::Responder responder) : responder_(std::move(responder)) {}
    void finish(CommandOutcome outcome) {
        if (outcome) responder_.resolve(std::move(*outcome));
        else responder_.reject(failure_value(outcome.error()));
    }
    bool finished() const { return responder_.replied(); }

private:
    framework::Responder responder_;
};

// A page callback bound to the calling window: values sent reach it in the order sent.
class PageChannel {
public:
    PageChannel(framework::AppHandle app, std::string label, std::uint32_t id)
        : app_(std::move(app)), label_(std::move(label)), id_(id) {}
    std::uint32_t id() const { return id_; }
    Result<> send(const Json& value) const { return app_.send_to_channel(label_, id_, value); }

private:
    framework::AppHandle app_;
    std::string label_;
    std::uint32_t id_;
};

// What a body receives: the parameters the wrapper has read, by key, and the calling context.
// JSON arguments are already decoded and checked against their types; an absent optional
// argument reads as null. Used on the thread that runs the body only.
class CommandCall {
public:
    CommandCall(const CommandEntry& entry, framework::AppHandle app, std::string label, std::map<std::string_view, Json> args,
                framework::Responder* responder = nullptr)
        : entry_(&entry), app_(std::move(app)), label_(std::move(label)), args_(std::move(args)), responder_(responder) {}

    const CommandEntry& entry() const { return *entry_; }
    std::string_view command() const { return entry_->name; }
    const framework::AppHandle& app() const { return app_; }
    // The label of the calling window (and of its webview).
    const std::string& window_label() const { return label_; }

    const Json& arg(std::string_view key) const;
    bool has(std::string_view key) const { return !arg(key).is_null(); }
    std::string string_arg(std::string_view key) const { return arg(key).get<std::string>(); }
    bool bool_arg(std::string_view key) const { return arg(key).get<bool>(); }
    std::int64_t int_arg(std::string_view key) const { return arg(key).get<std::int64_t>(); }
    std::uint64_t uint_arg(std::string_view key) const { return arg(key).get<std::uint64_t>(); }
    // A channel argument, bound to the calling window.
    PageChannel channel(std::string_view key) const {
        return PageChannel(app_, label_, arg(key).get<std::uint32_t>());
    }

    // Takes the reply over: the body's returned outcome is then ignored and the call is answered
    // through the returned object. At most once per call.
    DeferredReply defer();
    bool deferred() const { return deferred_; }

private:
    const CommandEntry* entry_;
    framework::AppHandle app_;
    std::string label_;
    std::map<std::string_view, Json> args_;
    framework::Responder* responder_ = nullptr;
    bool deferred_ = false;
};

using CommandBody = std::function<CommandOutcome(CommandCall&)>;

} // namespace merivane::commands
