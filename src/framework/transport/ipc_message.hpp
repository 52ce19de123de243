#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invoke_types.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace merivane::framework::transport {

// The messages of the page bridge:
//   page -> native  {"id":n,"cmd":"<name>","args":{...}}   ("args" may be left out: {})
//   native -> page  {"id":n,"ok":<value>} | {"id":n,"err":<value>}
//                   {"event":"<name>","payload":<value>}
//                   {"channel":n,"payload":<value>}

struct IpcRequest {
    std::uint64_t id = 0;
    std::string cmd; // may be empty: the dispatcher answers it like any unknown name
    JsonArgs args;   // a node of the parsed frame
};

// The mark of a refused message; its text reads "malformed IPC message: <why>".
inline constexpr ErrorMark kMalformedIpcMessage{"malformed IPC message"};

// Parses the frame once with the wire tape; the arguments stay nodes of that tape. Nesting past the
// tape's limit, and an escaped lone surrogate, are refused with the tape's text; the id of a
// refused message is `refused_id` when the message carried a usable one (read before that part).
Result<IpcRequest> parse_ipc_request(std::string text, std::optional<std::uint64_t>& refused_id);
Result<IpcRequest> parse_ipc_request(std::string text);

// {"id":n,"ok": / {"id":n,"err": : what precedes a reply's value; "}" closes it. A sender may
// write the three parts as one message without joining them.
std::string ipc_reply_head(std::uint64_t id, bool ok);
inline constexpr std::string_view ipc_reply_tail = "}";
// {"id":n,"ok":<text>} / {"id":n,"err":<text>}, the reply text copied as it stands.
// A JSON reply's frame; a binary reply has none (see ipc_binary_reply).
std::string ipc_reply_text(std::uint64_t id, const InvokeReply& reply);
// The binary message of a binary reply: the call id as 8 bytes big-endian, then the body.
std::string ipc_binary_reply(std::uint64_t id, const std::vector<std::uint8_t>& body);
// {"id":n,"err":"<message>"}, with "id" null when unknown.
std::string ipc_error_text(const std::optional<std::uint64_t>& id, std::string_view message);
std::string ipc_event_text(std::string_view event, const Json& payload);
std::string ipc_channel_text(std::uint32_t channel, const Json& payload);
// The same with the payload already written as compact JSON text, copied as it stands.
std::string ipc_event_text_raw(std::string_view event, std::string_view payload_json);
std::string ipc_channel_text_raw(std::uint32_t channel, std::string_view payload_json);

// Writes JSON for the wire; invalid UTF-8 in strings is replaced rather than failing.
std::string wire_dump(const Json& value);

} // namespace merivane::framework::transport
