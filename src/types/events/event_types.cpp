/*
 * Writes a type-erased event payload as text, choosing the writer by the event's position in
 * AllEventTypes from a table built at compile time.
 */
#include "types/events/event_types.hpp"

#include <array>

#include "support/panic.hpp"

namespace merivane::types::events {

namespace {

using PayloadWriter = std::string (*)(const void*);

// The tuple pointer only lets Es be deduced; it is null and never dereferenced.
template <class... Es>
constexpr std::array<PayloadWriter, sizeof...(Es)> payload_writers(std::tuple<Es...>*) {
    return {[](const void* payload) { return wire::to_text(*static_cast<const typename Es::Payload*>(payload)); }...};
}

// One writer per listed event, in list order.
constexpr auto kPayloadWriters = payload_writers(static_cast<AllEventTypes*>(nullptr));

} // namespace

// `payload` must point to the Payload of the event at `index`: the cast is unchecked.
std::string listed_payload_text(std::size_t index, const void* payload) {
    if (index >= kPayloadWriters.size()) panic("event payload writer out of range");
    return kPayloadWriters[index](payload);
}

} // namespace merivane::types::events
