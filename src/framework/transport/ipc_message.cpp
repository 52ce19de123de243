#include "framework/transport/ipc_message.hpp"

namespace merivane::framework::transport {

namespace {

std::optional<std::uint64_t> read_id(const Json& message) {
    auto it = message.find("id");
    if (it == message.end())
        return std::nullopt;
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

} // namespace

std::string wire_dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::expected<IpcRequest, IpcParseError> parse_ipc_request(std::string_view text) {
    Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded())
        return std::unexpected(IpcParseError{std::nullopt, "malformed IPC message: not valid JSON"});
    if (!message.is_object())
        return std::unexpected(IpcParseError{std::nullopt, "malformed IPC message: expected a JSON object"});
    auto id = read_id(message);
    if (!id)
        return std::unexpected(IpcParseError{std::nullopt, "malformed IPC message: \"id\" must be a non-negative integer"});
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
        return std::unexpected(IpcParseError{id, "malformed IPC message: \"cmd\" must be a non-empty string"});
    IpcRequest request{*id, cmd->get<std::string>(), Json::object()};
    if (auto args = message.find("args"); args != message.end())
        request.args = std::move(*args);
    return request;
}

std::string ipc_reply_text(std::uint64_t id, const InvokeReply& reply) {
    Json message = Json::object();
    message["id"] = id;
    if (reply)
        message["ok"] = *reply;
    else
        message["err"] = reply.error();
    return wire_dump(message);
}

std::string ipc_error_text(const std::optional<std::uint64_t>& id, std::string_view message) {
    Json out = Json::object();
    out["id"] = id ? Json(*id) : Json(nullptr);
    out["err"] = message;
    return wire_dump(out);
}

std::string ipc_event_text(std::string_view event, const Json& payload) {
    Json out = Json::object();
    out["event"] = event;
    out["payload"] = payload;
    return wire_dump(out);
}

std::string ipc_channel_text(std::uint32_t channel, const Json& payload) {
    Json out = Json::object();
    out["channel"] = channel;
    out["payload"] = payload;
    return wire_dump(out);
}

std::string ipc_event_text_raw(std::string_view event, std::string_view payload_json) {
    std::string out = "{\"event\":";
    out += wire_dump(Json(event));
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
