/*
 * Maps two notification enums to fixed log texts, one switch each; the returned views point at
 * string literals and so never dangle.
 */
#include "types/events/notification_debug_names.hpp"

namespace merivane::types::events {

std::string_view debug_name(AudienceClass value) {
    switch (value) {
    case AudienceClass::ActiveContext: return "ActiveContext";
    case AudienceClass::ForeignContext: return "ForeignContext";
    case AudienceClass::Unaddressed: return "Unaddressed";
    case AudienceClass::Everyone: return "Everyone";
    }
    // Reached only by a value outside the four enumerators, for example one cast from an integer.
    return "";
}

std::string_view debug_name(SystemDelivery value) {
    switch (value) {
    case SystemDelivery::Forwarded: return "Forwarded";
    case SystemDelivery::Withheld: return "Withheld";
    case SystemDelivery::AlreadyShown: return "AlreadyShown";
    case SystemDelivery::NotAddressed: return "NotAddressed";
    }
    return "";
}

} // namespace merivane::types::events
