#include "framework/transport/ipc_message.hpp"

#include <cstring>

#include "support/json/messages.hpp"
#include "support/json/tape.hpp"

namespace merivane::framework::transport {

namespace {

constexpr std::string_view malformed = "malformed IPC message: ";

std::unexpected<Error> malformed_error(std::optional<std::uint64_t>& refused_id, std::optional<std::uint64_t> id,
                                       std::string_view what) {
    refused_id = id;
    return fail(Error::marked(kMalformedIpcMessage, Error(std::string(malformed) + std::string(what))));
}

// The members of a frame that the bridge reads; a repeated key keeps the later value.
struct FrameMembers {
    std::optional<std::uint32_t> id;
    std::optional<std::uint32_t> cmd;
    std::optional<std::uint32_t> args;
};

// Walks the top-level members in text order, stopping where a syntax failure left the tape.
FrameMembers frame_members(const wire::Tape& tape) {
    FrameMembers out;
    const auto& nodes = tape.nodes();
    const wire::TapeNode& root = nodes[0];
    for (std::uint32_t i = 1; i < root.next;) {
        const wire::TapeNode& key = nodes[i];
        if (key.kind != wire::Kind::String || key.next >= root.next)
            break;
        const std::uint32_t value = key.next;
        if (nodes[value].kind == wire::Kind::Invalid)
            break;
        const std::string_view name = tape.string_at(key);
        if (name == "id")
            out.id = value;
        else if (name == "cmd")
            out.cmd = value;
        else if (name == "args")
            out.args = value;
        i = nodes[value].next;
    }
    return out;
}

std::optional<std::uint64_t> read_id(const wire::Tape& tape, std::optional<std::uint32_t> index) {
    if (!index)
        return std::nullopt;
    const wire::TapeNode& node = tape.nodes()[*index];
    if (node.kind != wire::Kind::UInt)
        return std::nullopt;
    return node.u;
}

// A \u escape naming half of a surrogate pair alone: the text keeps to the JSON grammar, but the
// string cannot be held. Only escapes count; bytes that are not UTF-8 are not JSON text.
bool failed_on_lone_surrogate(const wire::Tape& tape) {
    const std::string where = tape.syntax_error();
    if (where.starts_with(wire::msg::lone_leading_surrogate) || where.starts_with(wire::msg::end_of_hex_escape))
        return true;
    if (!where.starts_with(wire::msg::invalid_code_point))
        return false;
    const std::size_t at = tape.nodes().back().start; // the Invalid node ends the tape
    return at < tape.text().size() && static_cast<unsigned char>(tape.text()[at]) < 0x80;
}

} // namespace

std::string wire_dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Result<IpcRequest> parse_ipc_request(std::string text) {
    std::optional<std::uint64_t> refused_id;
    return parse_ipc_request(std::move(text), refused_id);
}

Result<IpcRequest> parse_ipc_request(std::string text, std::optional<std::uint64_t>& refused_id) {
    refused_id.reset();
    auto frame = std::make_shared<const ParsedFrame>(std::move(text));
    const wire::Tape& tape = frame->tape();
    const wire::TapeNode& root = tape.nodes().front();
    if (tape.has_syntax_error()) {
        // A frame refused for its depth, for a number past the double's range or for a lone
        // surrogate is otherwise well formed: its id, when read before that part, lets the page
        // match the refusal to its call.
        const std::string where = tape.syntax_error();
        if (root.kind == wire::Kind::Object &&
            (where.starts_with(wire::msg::recursion_limit) || where.starts_with(wire::msg::number_out_of_range) ||
             failed_on_lone_surrogate(tape)))
            return malformed_error(refused_id, read_id(tape, frame_members(tape).id), where);
        return malformed_error(refused_id, std::nullopt, "not valid JSON");
    }
    if (tape.has_trailing())
        return malformed_error(refused_id, std::nullopt, "not valid JSON");
    if (root.kind != wire::Kind::Object)
        return malformed_error(refused_id, std::nullopt, "expected a JSON object");
    const FrameMembers members = frame_members(tape);
    const auto id = read_id(tape, members.id);
    if (!id)
        return malformed_error(refused_id, std::nullopt, "\"id\" must be a non-negative integer");
    if (!members.cmd || tape.nodes()[*members.cmd].kind != wire::Kind::String)
        return malformed_error(refused_id, id, "\"cmd\" must be a string");
    IpcRequest request{*id, std::string(tape.string_at(tape.nodes()[*members.cmd])), JsonArgs::absent()};
    if (members.args)
        request.args = JsonArgs{std::move(frame), *members.args};
    return request;
}

std::string ipc_reply_head(std::uint64_t id, bool ok) {
    std::string out = "{\"id\":";
    out += std::to_string(id);
    out += ok ? ",\"ok\":" : ",\"err\":";
    return out;
}

std::string ipc_reply_text(std::uint64_t id, const InvokeReply& reply) {
    std::string rejected;
    const std::string& value = reply ? reply->text : (rejected = rejection_payload(reply.error()));
    std::string out;
    out.reserve(value.size() + 32);
    out += ipc_reply_head(id, reply.has_value());
    out += value;
    out += ipc_reply_tail;
    return out;
}

std::string ipc_binary_reply(std::uint64_t id, const std::vector<std::uint8_t>& body) {
    std::string out(8 + body.size(), '\0');
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((id >> (56 - 8 * i)) & 0xff);
    if (!body.empty()) std::memcpy(out.data() + 8, body.data(), body.size());
    return out;
}

std::string ipc_error_text(const std::optional<std::uint64_t>& id, std::string_view message) {
    std::string out = "{\"id\":";
    out += id ? std::to_string(*id) : std::string("null");
    out += ",\"err\":";
    out += wire_dump(Json(message));
    out += '}';
    return out;
}

std::string ipc_event_text(std::string_view event, const Json& payload) {
    return ipc_event_text_raw(event, wire_dump(payload));
}

std::string ipc_channel_text(std::uint32_t channel, const Json& payload) {
    return ipc_channel_text_raw(channel, wire_dump(payload));
}

std::string ipc_event_text_raw(std::string_view event, std::string_view payload_json) {
    std::string out;
    out.reserve(event.size() + payload_json.size() + 24);
    out += "{\"event\":";
    // A name of plain ASCII is its own JSON text between quotes.
    if (wire::all_plain(event)) {
        out += '"';
        out += event;
        out += '"';
    } else {
        out += wire_dump(Json(event));
    }
    out += ",\"payload\":";
    out += payload_json;
    out += '}';
    return out;
}

std::string ipc_channel_text_raw(std::uint32_t channel, std::string_view payload_json) {
    std::string out = "{\"channel\":";
    out += std::to_string(channel);
    out += ",\"payload\":";
    out += payload_json;
    out += '}';
    return out;
}

} // namespace merivane::framework::transport
