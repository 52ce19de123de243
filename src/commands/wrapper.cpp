/*
 * Reads a call's parameters and turns failures into the reply a page receives, without knowing a
 * command's argument types. CallReader fetches JSON values and words the rejections; not_available
 * and shutting_down pick an error by the row's failure form, which failure_text can encode. The
 * runner for a command without a body joins them: it checks parameters in row order, stops at the
 * first rejection, and answers that the command is unavailable only once they have passed.
 */
#include <charconv>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "commands/command_wrapper.hpp"
#include "support/panic.hpp"

// The parts of the generic wrapper that do not depend on a row's types.
namespace merivane::commands {

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
constexpr std::int32_t kNotAvailableCode = 501;
// Update and crash-dump commands fail with their error kind's wire name.
constexpr std::string_view kUpdateNotAvailable = "unavailable";
constexpr std::string_view kCrashDumpsNotAvailable = "unsupported";
// An internal failure in the kinds' own vocabulary: the pages decode nothing else.
constexpr std::string_view kUpdateInternal = "unavailable";
constexpr std::string_view kUpdateShuttingDown = "shutdown";
constexpr std::int32_t kShuttingDownCode = 503;
constexpr std::string_view kCrashDumpsInternal = "failed";

std::string json_string(std::string_view text) { return result_text(std::string(text)); }

} // namespace

// An error without a code goes out as a bare string, one with a code as a record, so the choice
// between Error and Error::coded in the functions below decides the shape the page decodes.
std::string failure_text(const Error& failure) {
    if (!failure.code()) return json_string(failure.render());
    return result_text(types::record_of(failure));
}

// Both checks come before the flag is set and the responder leaves the invocation, so a second
// call or a wrong result type panics with neither touched.
framework::Responder CommandContext::take_responder(std::type_index result) const {
    if (deferred_) panic(fmt::format("command {} cannot defer its reply twice", command_));
    if (result != result_) panic(fmt::format("command {} deferred a reply of another type than its result", command_));
    deferred_ = true;
    return invocation_->take_responder();
}

namespace detail {

// Three outcomes: an error, an empty optional for an absent optional key, or the value. A null
// counts as absent only when the parameter is optional; for a required one it is returned as a
// value, so the parameter's reader decides.
Result<std::optional<wire::SortedTapeSource>> CallReader::json(std::string_view key,
                                                                                  bool optional) const {
    const auto* args = invocation_.args();
    // A bytes payload has no keys to look up, so even an optional parameter is rejected here
    // rather than treated as absent.
    if (!args)
        return std::unexpected(invalid_args(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", entry_.name, key)));
    auto value = wire::SortedTapeSource(args->tape(), args->index).member(key);
    if (!value) {
        if (optional) return std::nullopt;
        return std::unexpected(invalid_args(key, fmt::format("command {} missing required key {}", entry_.name, key)));
    }
    if (optional && value->kind() == wire::Kind::Null) return std::nullopt;
    return value;
}

Error CallReader::invalid_args(std::string_view key, std::string_view reason) const {
    return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, entry_.name, reason));
}

Error CallReader::invalid_args(std::string_view key, Error reason) const {
    // A marked reason passes through unchanged; any other is wrapped so that the text also names
    // the key and command.
    if (reason.has_mark(kWholeRejection)) return reason;
    return Error::wrap(fmt::format("invalid args `{}` for command `{}`", key, entry_.name), std::move(reason));
}

Error CallReader::state_not_managed(std::string_view key) const {
    return Error(fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
                        key, entry_.name));
}

// Sends a string whatever the row's failure form and whether or not the error has a code, unlike
// failure_text.
void reject(framework::CommandInvocation& invocation, const Error& rejection) {
    invocation.reject_text(json_string(rejection.render()));
}

// The detail in `what` goes to the log only; the page gets a fixed text in the row's failure form.
void reply_internal_error(const CommandEntry& entry, framework::CommandInvocation& invocation, std::string_view what) {
    spdlog::error("[commands] command {} failed with an internal error: {}", entry.name, what);
    switch (entry.failure) {
    case Failure::Text: invocation.reject_text(json_string(types::kInternalErrorMessage)); return;
    case Failure::UpdateError: invocation.reject_text(json_string(kUpdateInternal)); return;
    case Failure::CrashDumpsError: invocation.reject_text(json_string(kCrashDumpsInternal)); return;
    case Failure::None:
    case Failure::Error: break;
    }
    invocation.reject_text(failure_text(Error::coded(types::kInternalErrorCode, std::string(types::kInternalErrorMessage))));
}

// Uncoded errors become strings in failure_text, the coded one a record: a Text row sends its
// sentence, an UpdateError row "unavailable", an Error row code 501 with the sentence.
CommandFailure not_available(const CommandEntry& entry) {
    switch (entry.failure) {
    case Failure::Text: return Error(fmt::format("{} is not available in this build", entry.name));
    case Failure::UpdateError: return Error(std::string(kUpdateNotAvailable));
    case Failure::CrashDumpsError: return Error(std::string(kCrashDumpsNotAvailable));
    case Failure::None:
    case Failure::Error: break;
    }
    return Error::coded(kNotAvailableCode, fmt::format("{} is not available in this build", entry.name));
}

CommandFailure shutting_down(const CommandEntry& entry) {
    switch (entry.failure) {
    case Failure::Text: return Error(std::string(framework::shutting_down_message));
    case Failure::UpdateError: return Error(std::string(kUpdateShuttingDown));
    case Failure::CrashDumpsError: return Error(std::string(kCrashDumpsInternal));
    case Failure::None:
    case Failure::Error: break;
    }
    return Error::coded(kShuttingDownCode, std::string(framework::shutting_down_message));
}

namespace {

// Reads and checks one parameter of a command without a body. False: the call has been rejected.
bool check_unavailable_param(const CheckedParam& p, const CallReader& call) {
    switch (p.source) {
    case CheckedParam::Source::Context: return true;
    case CheckedParam::Source::State:
        if (call.registry().state_present(p.state_type, call.invocation().state_registry())) return true;
        reject(call.invocation(), call.state_not_managed(p.key));
        return false;
    case CheckedParam::Source::Json: break;
    }
    auto source = call.json(p.key, p.optional);
    if (!source) {
        reject(call.invocation(), source.error());
        return false;
    }
    // An absent optional parameter passes, and so does a present one that has no check function.
    if (!*source || !p.check) return true;
    auto checked = p.check(**source, call);
    if (checked) return true;
    reject(call.invocation(), call.invalid_args(p.key, std::move(checked).error()));
    return false;
}

} // namespace

CommandRegistry::Runner unavailable_runner(std::vector<CheckedParam> params) {
    return [params = std::move(params)](const CommandEntry& entry, framework::CommandInvocation& invocation,
                                        const CommandRegistry& registry) {
        guarded(entry, invocation, [&] {
            CallReader call(entry, invocation, registry);
            for (const CheckedParam& p : params)
                if (!check_unavailable_param(p, call)) return;
            invocation.reject_text(failure_text(not_available(entry)));
        });
    };
}

// Accepts the prefix followed by a decimal number that fits 32 unsigned bits: "__CHANNEL__:7"
// gives 7, while "__CHANNEL__:", "__CHANNEL__:7x", "__CHANNEL__:-1" and "__CHANNEL__:4294967296"
// fail.
Result<std::uint32_t> channel_id(std::string_view text) {
    std::uint32_t id = 0;
    bool ok = text.starts_with(kChannelPrefix);
    if (ok) {
        const char* first = text.data() + kChannelPrefix.size();
        const char* last = text.data() + text.size();
        // from_chars takes no leading plus, so one is skipped by hand; "+7" reads as 7 and "++7"
        // still fails.
        if (first != last && *first == '+') ++first;
        auto [ptr, ec] = std::from_chars(first, last, id);
        ok = first != last && ec == std::errc{} && ptr == last;
    }
    if (!ok)
        return fail(
            fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", text, kChannelPrefix));
    return id;
}

} // namespace detail

} // namespace merivane::commands
