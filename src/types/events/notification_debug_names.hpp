#pragma once

#include <cstdint>
#include <string_view>

#include "types/notifications/notifications_events.hpp"

// The notification hub's debug texts, as its "[publish]" log line shows them.
namespace merivane::types::events {

// How the hub classifies an envelope's audience against the active context.
enum class AudienceClass : std::uint8_t { ActiveContext, ForeignContext, Unaddressed, Everyone };

// The value's name: "ActiveContext", "ForeignContext", "Unaddressed", "Everyone".
std::string_view debug_name(AudienceClass value);
// The value's name: "Forwarded", "Withheld", "AlreadyShown", "NotAddressed" (the wire form is
// camelCase, written by the record's writer).
std::string_view debug_name(SystemDelivery value);

} // namespace merivane::types::events
