#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/result.hpp"

typedef struct _GVariant GVariant;

// The user's session bus as the desktop services are reached over it (GDBus), kept out of the
// headers of the areas that use it.
namespace merivane::platform::desktop_bus {

struct VariantUnref {
    void operator()(GVariant* value) const;
};
// An owned (sunk) GVariant.
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// DBUS_SESSION_BUS_ADDRESS when it is set, names only local transports (unix:) and a bus answers
// there within kBusOpenLimit; an error saying why not otherwise (a bus that cannot be reached, or
// does not answer in time, is no bus). Whether a bus answers is tried once for each address and
// kept: the desktop services decide through this. No caller waits past the try's bound.
// No bus is ever launched.
Result<std::string> session_bus_address();

// One message-bus connection of its own (never GLib's shared one) and the thread "desktop-bus" that
// runs signal handlers in arrival order. Opening it waits at most kBusOpenLimit (bus_open.hpp).
// Calls block up to their timeouts; any thread but that one's handlers may wait for a signal. Destroying it unsubscribes everything, joins the thread and closes the connection;
// its own handlers must never hold its last owner.
class SessionBus {
public:
    static Result<std::shared_ptr<SessionBus>> connect(const std::string& address);
    // The session bus of session_bus_address().
    static Result<std::shared_ptr<SessionBus>> connect_session();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    const std::string& unique_name() const;
    const std::string& address() const;

    // A method call and its reply checked against `reply_type` ("(u)"; null: any), waited for at
    // most `timeout_ms`. `args` is a tuple, floating or owned (consumed), or null.
    Result<Variant> call(const char* destination, const char* path, const char* interface, const char* method, GVariant* args,
                         const char* reply_type, int timeout_ms);
    // A method call whose answer nobody waits for (sent as needing no reply): returns at once,
    // whether or not the peer or the bus answers. `args` as for `call`.
    void send(const char* destination, const char* path, const char* interface, const char* method, GVariant* args);
    // The unique name owning `name`; an error when none does.
    Result<std::string> name_owner(const char* name);

    // Signal handler: sender's unique name, object path, the signal's arguments (borrowed).
    using SignalHandler = std::function<void(const std::string& sender, const std::string& path, GVariant* args)>;
    // Routes matching signals (`path` null: any) to `handler` on the bus thread; 0 when the bus
    // refused the match. The handler may call `call` but must not wait for another signal.
    unsigned subscribe(const char* sender, const char* interface, const char* member, const char* path, SignalHandler handler);
    void unsubscribe(unsigned id);

    struct Impl;

private:
    explicit SessionBus(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// One message a monitor saw. `args` is borrowed for the handler's call.
struct MonitoredMessage {
    enum class Type { MethodCall, MethodReturn, Error, Signal, Other };
    Type type = Type::Other;
    std::string sender;
    std::string destination;
    std::string interface;
    std::string member;
    std::uint32_t serial = 0;
    std::uint32_t reply_serial = 0;
    GVariant* args = nullptr;
};

// A connection turned into a monitor of the bus (org.freedesktop.DBus.Monitoring.BecomeMonitor)
// for the given match rules. The handler runs on GDBus's worker thread and must not block.
class BusMonitor {
public:
    using Handler = std::function<void(const MonitoredMessage&)>;
    static Result<std::unique_ptr<BusMonitor>> start(const std::string& address, const std::vector<std::string>& rules, Handler handler);
    ~BusMonitor();
    BusMonitor(const BusMonitor&) = delete;
    BusMonitor& operator=(const BusMonitor&) = delete;

    struct Impl;

private:
    explicit BusMonitor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace merivane::platform::desktop_bus
