#pragma once

#include <chrono>
#include <string>

#include "support/result.hpp"

typedef struct _GDBusConnection GDBusConnection;

// Opening a message-bus connection within a bound of time, so that a bus that accepts and never
// answers (a hung desktop session) costs its caller no more than that.
namespace merivane::platform::desktop_bus {

// How long an open (the socket, authentication and the bus's Hello) may take.
inline constexpr std::chrono::seconds kBusOpenLimit{2};

// A connection of its own to the message bus at `address`, which leaves the process running when
// it closes; or why none: GLib's reason, its text bounded, or "no answer within 2 s". GLib's own
// asynchronous open does the work, answering on a context of the calling thread, which waits for
// it; past the bound the open is cancelled, and a connection that comes all the same is closed.
Result<GDBusConnection*> open_bus_connection(const std::string& address);

} // namespace merivane::platform::desktop_bus
