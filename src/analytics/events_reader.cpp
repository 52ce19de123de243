#include "analytics/events.hpp"

#include "support/json/wire.hpp"

// The event's reader over a parsed value, instantiated once (the reader over a tape is in
// events_tape_reader.cpp).
template merivane::Result<void> merivane::wire::Codec<merivane::analytics::AnalyticsEvent>::read(
    const ValueSource&, merivane::analytics::AnalyticsEvent&);
