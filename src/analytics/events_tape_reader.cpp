#include "analytics/events.hpp"

#include "support/json/wire.hpp"

// The event's reader over a tape, instantiated once.
template merivane::Result<void> merivane::wire::Codec<merivane::analytics::AnalyticsEvent>::read(
    const TapeSource&, merivane::analytics::AnalyticsEvent&);
