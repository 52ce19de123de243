/*
 * Compiles the event codec's write for two sinks, one instantiation for TextSink and one for
 * ValueSink.
 */
#include "analytics/events.hpp"

#include "support/json/wire.hpp"

// The event's writers, instantiated once.
template void merivane::wire::Codec<merivane::analytics::AnalyticsEvent>::write(
    TextSink&, const merivane::analytics::AnalyticsEvent&);
template void merivane::wire::Codec<merivane::analytics::AnalyticsEvent>::write(
    ValueSink&, const merivane::analytics::AnalyticsEvent&);
