/*
 * Builds crash events as JSON objects and serialises one, with an optional attachment, into an
 * envelope string. new_event supplies the event_id that write_envelope insists on, and the tag
 * functions work on a nested "tags" object in between. JSON errors during writing come back as a
 * failed Result instead of an exception.
 */
#include "monitoring/crash_event.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/random.hpp"

namespace merivane::monitoring {

Json new_event(std::string_view level, std::chrono::system_clock::time_point time) {
    // 1700000000250000 microseconds become 1700000000.25 seconds; casting to whole seconds here
    // would lose the fraction.
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    Json event = Json::object();
    event["event_id"] = random::hex_token(16);
    event["timestamp"] = static_cast<double>(micros) / 1e6;
    event["platform"] = "native";
    event["level"] = std::string(level);
    return event;
}

std::optional<std::string> event_tag(const Json& event, std::string_view key) {
    auto tags = event.find("tags");
    if (tags == event.end() || !tags->is_object()) return std::nullopt;
    auto it = tags->find(std::string(key));
    if (it == tags->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void set_event_tag(Json& event, std::string_view key, std::string_view value) {
    // A "tags" member of another type is replaced by an empty object and its content is lost,
    // since indexing by name needs an object.
    if (!event.contains("tags") || !event["tags"].is_object()) event["tags"] = Json::object();
    event["tags"][std::string(key)] = std::string(value);
}

Result<std::string> write_envelope(const Json& event, const std::optional<EnvelopeAttachment>& attachment) {
    auto id = event.find("event_id");
    if (id == event.end() || !id->is_string()) return fail("the event has no id");
    try {
        // Strict mode throws on text that is not valid UTF-8, and the catch below turns that into
        // a failure.
        std::string payload = event.dump(-1, ' ', false, Json::error_handler_t::strict);
        Json header = Json::object();
        header["event_id"] = *id;
        Json item = Json::object();
        item["type"] = "event";
        // Counts the bytes of the serialised payload, without the line feed that follows it.
        item["length"] = payload.size();

        std::string out = header.dump() + "\n" + item.dump() + "\n" + payload + "\n";
        if (attachment) {
            Json a = Json::object();
            a["type"] = "attachment";
            a["length"] = attachment->bytes.size();
            a["filename"] = attachment->filename;
            a["attachment_type"] = attachment->attachment_type;
            a["content_type"] = attachment->content_type;
            out.reserve(out.size() + attachment->bytes.size() + 256);
            out += a.dump(-1, ' ', false, Json::error_handler_t::strict);
            out += '\n';
            // The bytes go in raw and may contain line feeds themselves, so the "length" in the
            // item header is what marks their end.
            out.append(attachment->bytes);
            out += '\n';
        }
        return out;
    } catch (const nlohmann::json::exception& e) {
        return fail(fmt::format("failed to write the envelope: {}", e.what()));
    }
}

} // namespace merivane::monitoring
