#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

// Crash-report events (the Sentry event JSON) and the envelope they travel in.
namespace merivane::monitoring {

// {"event_id": 32 hex digits, "timestamp": seconds since 1970 (with a fraction), "platform":
// "native", "level": level}. The other members are the caller's.
Json new_event(std::string_view level, std::chrono::system_clock::time_point time = std::chrono::system_clock::now());

// The event's tag `key`, when it has one.
std::optional<std::string> event_tag(const Json& event, std::string_view key);
void set_event_tag(Json& event, std::string_view key, std::string_view value);

struct EnvelopeAttachment {
    std::string filename;
    std::string attachment_type; // e.g. "event.minidump"
    std::string content_type;
    std::string_view bytes;
};

// The envelope: header {"event_id"}, the event item and, when given, the attachment item, each
// with its header, a line feed, its payload and a line feed. Fails when the event has no id or
// cannot be written.
Result<std::string> write_envelope(const Json& event, const std::optional<EnvelopeAttachment>& attachment = std::nullopt);

} // namespace merivane::monitoring
