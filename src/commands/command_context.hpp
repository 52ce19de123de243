#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "commands/command_row.hpp"
#include "framework/app_handle.hpp"
#include "framework/invocation.hpp"
#include "support/json.hpp"
#include "support/json/text_buffers.hpp"
#include "support/json/writer.hpp"
#include "support/result.hpp"
#include "types/error.hpp"

namespace merivane::commands {

// A body's failure: the program's error. One with a code reaches the page as the command error
// record {code, message}; one without as its text (plain failure text or an error kind's wire
// name), a JSON string.
using CommandFailure = Error;

// What a body returns: its row's result type, or its failure.
template <class R>
using CommandResult = Result<R>;

// The page's failure value as compact JSON: the error record as an object, a text as a string.
std::string failure_text(const Error& failure);

// The reply text of a successful result: "null" for void, a JSON value as it is, any other type
// through the wire writer (declaration order, null for absent members).
template <class R>
std::string result_text(const R& value) {
    if constexpr (std::is_same_v<R, Json>) {
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    } else {
        // Written into a kept buffer: a large reply neither regrows nor faults in fresh pages. A
        // short text leaves the buffer for the next writer and goes out as a copy of its own.
        std::string text = wire::take_text_buffer();
        if (text.capacity() < 128) text.reserve(128);
        wire::TextSink sink(text);
        wire::write_into(sink, value);
        return wire::settle_text_buffer(std::move(text));
    }
}

// The reply of a body that finishes later, from any thread. The first `finish` replies; later
// ones are ignored. Dropping it unanswered rejects the call, so the page never waits for a reply
// that cannot come.
template <class R>
class DeferredReply {
public:
    explicit DeferredReply(framework::Responder responder) : responder_(std::move(responder)) {}

    void finish(CommandResult<R> outcome) {
        if (!outcome) {
            responder_.reject_text(failure_text(outcome.error()));
        } else if constexpr (std::is_void_v<R>) {
            responder_.resolve_text("null");
        } else if constexpr (std::is_same_v<R, std::vector<std::uint8_t>>) {
            responder_.resolve_bytes(std::move(*outcome));
        } else {
            responder_.resolve_text(result_text(*outcome));
        }
    }
    // A successful value already written as `result_text` would write it, byte for byte.
    void finish_written(std::string json) { responder_.resolve_text(std::move(json)); }
    bool finished() const { return responder_.replied(); }

private:
    framework::Responder responder_;
};

// What a body receives first: the calling context. Used on the thread that runs the body.
class CommandContext {
public:
    // `result` is the row's result type, which a deferred reply must carry.
    CommandContext(std::string_view command, framework::CommandInvocation& invocation, std::type_index result)
        : command_(command), invocation_(&invocation), result_(result) {}
    CommandContext(const CommandContext&) = delete;
    CommandContext& operator=(const CommandContext&) = delete;

    std::string_view command() const { return command_; }
    const framework::AppHandle& app() const { return invocation_->app(); }
    // The label of the calling window, and of its webview (every window hosts one).
    const std::string& window_label() const { return invocation_->window_label(); }
    const std::string& webview_label() const { return invocation_->webview_label(); }

    // Takes the reply over: the body's returned result is then ignored and the call is answered
    // through the returned object. At most once per call, with the row's result type (otherwise a
    // panic, which the wrapper answers as an internal error).
    template <class R>
    DeferredReply<R> defer() const {
        return DeferredReply<R>(take_responder(std::type_index(typeid(R))));
    }
    bool deferred() const { return deferred_; }

private:
    framework::Responder take_responder(std::type_index result) const;

    std::string_view command_;
    framework::CommandInvocation* invocation_;
    std::type_index result_;
    mutable bool deferred_ = false;
};

} // namespace merivane::commands
