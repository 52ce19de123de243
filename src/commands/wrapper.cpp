#include "commands/wrapper.hpp"

#include <map>
#include <memory>

#include <fmt/format.h>

#include "commands/body_registry.hpp"
#include "framework/runtime.hpp"
#include "support/json/wire.hpp"

namespace merivane::commands {

namespace {

std::string invalid_args(const CommandEntry& entry, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, entry.name, reason);
}

// Reads one JSON argument; the error is the whole rejection text.
Result<Json> read_json_param(const CommandEntry& entry, const Param& p, const framework::InvokePayload& payload) {
    const bool optional = p.source == Param::Source::OptionalJson;
    const Json* body = std::get_if<Json>(&payload);
    if (!body)
        return fail(invalid_args(entry, p.key,
                                 fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                             entry.name, p.key)));
    const Json* value = nullptr;
    if (body->is_object()) {
        auto it = body->find(p.key);
        if (it != body->end()) value = &*it;
    }
    if (!value) {
        if (optional) return Json(nullptr);
        return fail(invalid_args(entry, p.key, fmt::format("command {} missing required key {}", entry.name, p.key)));
    }
    if (value->is_null() && optional) return Json(nullptr);
    auto decoded = read_arg_value(p.type, wire::JsonValue(*value));
    if (!decoded) {
        // A text that is not a channel is refused in its own words.
        if (p.type.kind == ArgType::Kind::Channel && value->is_string()) return fail(decoded.error());
        return fail(invalid_args(entry, p.key, decoded.error().render()));
    }
    return std::move(*decoded);
}

// Obtains every parameter in order; the error is the rejection value of the first that fails.
std::expected<std::map<std::string_view, Json>, Json> read_params(const CommandEntry& entry,
                                                                  const framework::CommandInvocation& inv) {
    std::map<std::string_view, Json> args;
    for (const auto& p : entry.params) {
        switch (p.source) {
        case Param::Source::AppHandle:
        case Param::Source::Webview:
        case Param::Source::Window: break;  // always at hand through the call
        case Param::Source::State:
            if (!state_present(p.state_type, inv.state_registry()))
                return std::unexpected(Json(fmt::format(
                    "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
                    p.key, entry.name)));
            break;
        case Param::Source::Json:
        case Param::Source::OptionalJson: {
            auto value = read_json_param(entry, p, inv.payload());
            if (!value) return std::unexpected(Json(value.error().message()));
            args.emplace(p.key, std::move(*value));
            break;
        }
        }
    }
    return args;
}

void run_now(const CommandEntry& entry, framework::CommandInvocation& inv) {
    auto args = read_params(entry, inv);
    if (!args) {
        inv.reject(std::move(args.error()));
        return;
    }
    CommandCall call(entry, inv.app(), inv.window_label(), std::move(*args), &inv.responder());
    auto body = command_body(entry.name);
    auto outcome = body(call);
    if (call.deferred()) return;  // the body answers through its deferred reply
    if (outcome)
        inv.resolve(std::move(*outcome));
    else
        inv.reject(failure_value(outcome.error()));
}

} // namespace

Json failure_value(const CommandFailure& failure) {
    if (const auto* text = std::get_if<std::string>(&failure)) return Json(*text);
    const auto& error = std::get<types::Error>(failure);
    return Json{{"code", error.code}, {"message", error.message}};
}

void run_command(const CommandEntry& entry, framework::CommandInvocation invocation) {
    if (entry.kind == Kind::Sync) {
        run_now(entry, invocation);
        return;
    }
    auto app = invocation.app();
    auto task = std::make_unique<framework::CommandInvocation>(std::move(invocation));
    app.runtime().spawn([&entry, task = std::move(task)] { run_now(entry, *task); });
}

} // namespace merivane::commands
