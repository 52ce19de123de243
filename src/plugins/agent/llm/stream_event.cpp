/*
 * Turns one streamed event into additions to a Completion that the caller keeps across events, so
 * text and tool calls grow piece by piece. The usual path walks a flat tape of nodes. Events the
 * tape refuses, and those carrying an error, are parsed again as JSON values. Both paths must give
 * the same result, so a change to the merging rules of one belongs in the other too. A returned
 * text means failure; an empty optional covers both success and an event with nothing to add.
 */
#include "plugins/agent/llm/stream_event.hpp"

#include <cstdint>

#include "support/json/peer_json.hpp"
#include "support/json/tape.hpp"

namespace merivane::agent::llm {

namespace {

using wire::Kind;
using wire::Tape;

// The value of the last entry named `key` of the object node `object`: a repeated key keeps its
// last value, as the JSON library reads it.
std::optional<std::uint32_t> event_member(const Tape& tape, std::uint32_t object, std::string_view key) {
    const auto& nodes = tape.nodes();
    std::optional<std::uint32_t> found;
    // Keys and values alternate: a key's next is its value, and a value's next skips everything
    // nested in it to reach the following key. For {"a":1,"a":2} the match is set twice and the
    // second value is answered.
    for (std::uint32_t at = object + 1; at < nodes[object].next;) {
        const std::uint32_t value = nodes[at].next;
        if (tape.string_at(nodes[at]) == key) found = value;
        at = nodes[value].next;
    }
    return found;
}

// The kind is tested on the last entry alone: {"id":"x","id":null} has no string id, because the
// earlier "x" is not a fallback.
std::optional<std::uint32_t> event_member_of_kind(const Tape& tape, std::uint32_t object, std::string_view key, Kind kind) {
    auto member = event_member(tape, object, key);
    if (!member || tape.nodes()[*member].kind != kind) return std::nullopt;
    return member;
}

// The tape form of `merge_tool_delta`.
bool event_merge_tool_delta(std::vector<ToolCall>& calls, const Tape& tape, std::uint32_t delta) {
    const auto& nodes = tape.nodes();
    const bool is_object = nodes[delta].kind == Kind::Object;
    // Without a usable index the delta opens a new call at the end.
    std::size_t index = calls.size();
    if (is_object)
        if (auto at = event_member_of_kind(tape, delta, "index", Kind::UInt)) index = nodes[*at].u;
    if (index >= kMaxToolCalls) return false;
    if (index >= calls.size()) calls.resize(index + 1);
    // A delta that is no object still leaves an empty call in the list, as the JSON form does,
    // where find on a non-object finds nothing.
    if (!is_object) return true;
    ToolCall& call = calls[index];
    if (auto id = event_member_of_kind(tape, delta, "id", Kind::String)) call.id += tape.string_at(nodes[*id]);
    if (auto fn = event_member_of_kind(tape, delta, "function", Kind::Object)) {
        if (auto name = event_member_of_kind(tape, *fn, "name", Kind::String)) call.name += tape.string_at(nodes[*name]);
        if (auto args = event_member_of_kind(tape, *fn, "arguments", Kind::String)) call.arguments += tape.string_at(nodes[*args]);
    }
    return true;
}

// The event read as the JSON library reads it: for the texts the tape refuses, and for a
// provider error, whose text is the whole event written again.
std::optional<std::string> event_read_as_json(std::string_view data, Completion& out) {
    // Malformed text gives a discarded value instead of an exception, and then counts as an event
    // that adds nothing.
    Json event = wire::parse_peer_json_or_discarded(data);
    if (event.is_discarded() || !event.is_object()) return std::nullopt;
    // Checked before the choices, so an event reporting an error adds none of its content.
    if (auto error = reply_error_of(event)) return error;
    auto choices = event.find("choices");
    if (choices == event.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return std::nullopt;
    const Json& choice = (*choices)[0];
    auto delta = choice.find("delta");
    if (delta == choice.end() || !delta->is_object()) return std::nullopt;
    if (auto content = delta->find("content"); content != delta->end() && content->is_string())
        out.content += content->get_ref<const std::string&>();
    if (auto calls = delta->find("tool_calls"); calls != delta->end() && calls->is_array())
        for (const auto& c : *calls)
            if (!merge_tool_delta(out.tool_calls, c)) return std::string(kTooManyToolCalls);
    return std::nullopt;
}

} // namespace

// Fields are appended because a call arrives in fragments: arguments {"a" and then :1} under the
// same index join to {"a":1}.
bool merge_tool_delta(std::vector<ToolCall>& calls, const Json& delta) {
    std::size_t index = calls.size();
    // A negative, fractional or text index is ignored, and the delta is treated as having none.
    if (auto it = delta.find("index"); it != delta.end() && it->is_number_unsigned()) index = it->get<std::size_t>();
    // Tested before the resize, so a huge index cannot force a huge allocation; 127 is the highest
    // accepted.
    if (index >= kMaxToolCalls) return false;
    // Indexes may arrive with gaps: index 5 with two calls present grows the list to six, leaving
    // 2 to 4 empty until their own deltas come.
    if (index >= calls.size()) calls.resize(index + 1);
    ToolCall& call = calls[index];
    if (auto id = delta.find("id"); id != delta.end() && id->is_string()) call.id += id->get_ref<const std::string&>();
    if (auto fn = delta.find("function"); fn != delta.end() && fn->is_object()) {
        if (auto name = fn->find("name"); name != fn->end() && name->is_string()) call.name += name->get_ref<const std::string&>();
        if (auto args = fn->find("arguments"); args != fn->end() && args->is_string())
            call.arguments += args->get_ref<const std::string&>();
    }
    return true;
}

std::optional<std::string> reply_error_of(const Json& value) {
    auto error = value.find("error");
    // Some events may carry "error": null, which counts as no error.
    if (error == value.end() || error->is_null()) return std::nullopt;
    // The replace handler matters: by default dump throws on invalid UTF-8, which a provider's
    // text could contain.
    return provider_message(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// When a delta is refused for its index, the content and calls merged before it stay in the
// completion, so a caller given a failure text should not take the completion as whole.
std::optional<std::string> read_stream_event(std::string_view data, Completion& out) {
    // Read once over a tape; a text the tape refuses (it accepts no more than the library) and an
    // event with an error go to the library, so every event reads as the library reads it.
    if (!wire::check_peer_json_bounds(data, {})) return std::nullopt;
    const Tape tape(data);
    if (tape.has_syntax_error() || tape.has_trailing()) return event_read_as_json(data, out);
    const auto& nodes = tape.nodes();
    if (nodes.empty() || nodes[0].kind != Kind::Object) return std::nullopt;
    if (auto error = event_member(tape, 0, "error"); error && nodes[*error].kind != Kind::Null) return event_read_as_json(data, out);
    auto choices = event_member_of_kind(tape, 0, "choices", Kind::Array);
    // An empty array has no first element, and the node after it would belong to something else or
    // lie past the end; the count is checked before stepping there.
    if (!choices || nodes[*choices].count == 0) return std::nullopt;
    const std::uint32_t choice = *choices + 1;
    if (nodes[choice].kind != Kind::Object) return std::nullopt;
    auto delta = event_member_of_kind(tape, choice, "delta", Kind::Object);
    if (!delta) return std::nullopt;
    // Content that is null or absent, as may happen beside tool calls, fails the kind test and
    // adds nothing.
    if (auto content = event_member_of_kind(tape, *delta, "content", Kind::String)) out.content += tape.string_at(nodes[*content]);
    if (auto calls = event_member_of_kind(tape, *delta, "tool_calls", Kind::Array))
        for (std::uint32_t at = *calls + 1; at < nodes[*calls].next; at = nodes[at].next)
            if (!event_merge_tool_delta(out.tool_calls, tape, at)) return std::string(kTooManyToolCalls);
    return std::nullopt;
}

} // namespace merivane::agent::llm
