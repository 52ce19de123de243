#include "platform/desktop_bus/session_bus.hpp"

#include <gio/gio.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "platform/desktop_bus/bus_open.hpp"
#include "platform/desktop_bus/peer_text.hpp"

namespace merivane::platform::desktop_bus {
namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

Error bus_error_of(GError* error, std::string_view what) {
    std::string text = bus_error_text(what, error ? error->message : nullptr);
    if (error) g_error_free(error);
    return Error(std::move(text));
}

std::string bus_text(const char* s) { return s ? std::string(s) : std::string(); }

MonitoredMessage::Type bus_message_type(GDBusMessage* message) {
    switch (g_dbus_message_get_message_type(message)) {
    case G_DBUS_MESSAGE_TYPE_METHOD_CALL: return MonitoredMessage::Type::MethodCall;
    case G_DBUS_MESSAGE_TYPE_METHOD_RETURN: return MonitoredMessage::Type::MethodReturn;
    case G_DBUS_MESSAGE_TYPE_ERROR: return MonitoredMessage::Type::Error;
    case G_DBUS_MESSAGE_TYPE_SIGNAL: return MonitoredMessage::Type::Signal;
    default: return MonitoredMessage::Type::Other;
    }
}

struct BusSignal {
    std::string sender;
    std::string interface;
    std::string member;
    std::string path;
    Variant args;
};

struct BusSubscription {
    unsigned id = 0;
    std::string sender; // a well-known or unique name; empty: any
    std::string interface;
    std::string member;
    std::string path; // empty: any
    std::string rule;
    std::shared_ptr<SessionBus::SignalHandler> handler;
    std::string owner; // the unique name last found owning `sender`
};

// What the connection's filter (GDBus's worker thread) and the bus thread share; freed when GDBus
// says the filter is gone.
struct BusDispatch {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<BusSignal> queue;
    std::vector<BusSubscription> subscriptions;
    bool stopping = false;
};

GDBusMessage* bus_filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
    auto& dispatch = **static_cast<std::shared_ptr<BusDispatch>*>(data);
    BusSignal signal{bus_text(g_dbus_message_get_sender(message)), bus_text(g_dbus_message_get_interface(message)),
                     bus_text(g_dbus_message_get_member(message)), bus_text(g_dbus_message_get_path(message)), nullptr};
    std::lock_guard lock(dispatch.mutex);
    bool wanted = false;
    for (const auto& s : dispatch.subscriptions)
        wanted = wanted || (s.interface == signal.interface && s.member == signal.member && (s.path.empty() || s.path == signal.path));
    if (!wanted || dispatch.stopping) return message;
    if (GVariant* body = g_dbus_message_get_body(message)) signal.args.reset(g_variant_ref(body));
    dispatch.queue.push_back(std::move(signal));
    dispatch.changed.notify_all();
    return message;
}

void bus_dispatch_free(gpointer data) { delete static_cast<std::shared_ptr<BusDispatch>*>(data); }

} // namespace

void VariantUnref::operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
}

namespace {

// Why no bus answers at `address` (a connection opened, authenticated and named, then closed)
// within the open's bound; nothing when one does.
std::optional<std::string> bus_unanswered(const std::string& address) {
    auto connection = open_bus_connection(address);
    if (!connection) return connection.error().message();
    g_dbus_connection_close_sync(*connection, nullptr, nullptr);
    g_object_unref(*connection);
    return std::nullopt;
}

// Whether a bus answers at `address`, tried once for each address the process is given: the
// desktop services of a run share one try and its answer. The first caller tries, the others wait
// for its answer, which comes within the open's bound. Kept to the end of the process (never
// destroyed: the exit's restores still ask).
Result<> bus_reachable(const std::string& address) {
    using Answer = std::shared_future<std::optional<std::string>>; // why none answers
    struct Tried {
        std::mutex mutex;
        std::map<std::string, Answer> answers;
    };
    static auto* tried = new Tried;
    std::optional<std::promise<std::optional<std::string>>> trying;
    Answer answer;
    {
        std::lock_guard lock(tried->mutex);
        auto known = tried->answers.find(address);
        if (known == tried->answers.end()) {
            trying.emplace();
            known = tried->answers.emplace(address, trying->get_future().share()).first;
        }
        answer = known->second;
    }
    if (trying) trying->set_value(bus_unanswered(address));
    if (const auto& why = answer.get()) return fail(fmt::format("no session bus: nothing answers at {} ({})", address, *why));
    return {};
}

} // namespace

Result<std::string> session_bus_address() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return fail("no session bus: DBUS_SESSION_BUS_ADDRESS is not set");
    // Alternatives are separated by ';': each must be a local socket.
    std::string_view rest = address;
    while (!rest.empty()) {
        auto end = rest.find(';');
        auto one = rest.substr(0, end);
        if (!one.empty() && !one.starts_with("unix:"))
            return fail(fmt::format("the session bus address names a transport other than a local socket: {}", one));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    TRY(bus_reachable(address));
    return std::string(address);
}

struct SessionBus::Impl {
    GDBusConnection* connection = nullptr;
    std::string address;
    std::string unique_name;
    std::shared_ptr<BusDispatch> dispatch = std::make_shared<BusDispatch>();
    guint filter_id = 0;
    unsigned next_id = 1;
    // The subscription whose handler runs now (under the dispatch mutex); 0: none.
    unsigned running = 0;
    std::thread thread;

    void run() {
        pthread_setname_np(pthread_self(), "desktop-bus");
        std::unique_lock lock(dispatch->mutex);
        for (;;) {
            dispatch->changed.wait(lock, [&] { return dispatch->stopping || !dispatch->queue.empty(); });
            if (dispatch->stopping) return;
            auto signal = std::move(dispatch->queue.front());
            dispatch->queue.pop_front();
            std::vector<std::pair<std::size_t, BusSubscription>> matching;
            for (std::size_t i = 0; i < dispatch->subscriptions.size(); ++i) {
                const auto& s = dispatch->subscriptions[i];
                if (s.interface == signal.interface && s.member == signal.member && (s.path.empty() || s.path == signal.path))
                    matching.emplace_back(i, s);
            }
            lock.unlock();
            for (auto& [index, s] : matching) {
                // A well-known sender is checked against its owner: a signal sent straight to us by
                // another client is not the service's.
                if (!s.sender.empty() && s.sender != signal.sender) {
                    if (s.sender.starts_with(':')) continue;
                    if (s.owner != signal.sender) {
                        auto owner = owner_of(s.sender.c_str());
                        if (!owner || *owner != signal.sender) continue;
                        std::lock_guard relock(dispatch->mutex);
                        for (auto& kept : dispatch->subscriptions)
                            if (kept.id == s.id) kept.owner = *owner;
                    }
                }
                {
                    std::lock_guard mark(dispatch->mutex);
                    if (std::none_of(dispatch->subscriptions.begin(), dispatch->subscriptions.end(),
                                     [&](const BusSubscription& kept) { return kept.id == s.id; }))
                        continue;
                    running = s.id;
                }
                (*s.handler)(signal.sender, signal.path, signal.args.get());
                {
                    std::lock_guard mark(dispatch->mutex);
                    running = 0;
                }
                dispatch->changed.notify_all();
            }
            lock.lock();
        }
    }

    Result<std::string> owner_of(const char* name) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection, kBusName, kBusPath, kBusName, "GetNameOwner", g_variant_new("(s)", name),
                                                      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!reply) return fail(bus_error_of(error, fmt::format("no owner of {}", name)));
        const gchar* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        std::string out = owner;
        g_variant_unref(reply);
        return out;
    }
};

SessionBus::SessionBus(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::shared_ptr<SessionBus>> SessionBus::connect(const std::string& address) {
    auto opened = open_bus_connection(address);
    if (!opened) return fail(bus_error_text("cannot connect to the session bus", opened.error().message().c_str()));
    GDBusConnection* connection = *opened;
    auto impl = std::make_unique<Impl>();
    impl->connection = connection;
    impl->address = address;
    impl->unique_name = bus_text(g_dbus_connection_get_unique_name(connection));
    impl->filter_id = g_dbus_connection_add_filter(connection, bus_filter, new std::shared_ptr<BusDispatch>(impl->dispatch), bus_dispatch_free);
    auto* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::shared_ptr<SessionBus>(new SessionBus(std::move(impl)));
}

Result<std::shared_ptr<SessionBus>> SessionBus::connect_session() { return connect(TRY(session_bus_address())); }

SessionBus::~SessionBus() {
    {
        std::lock_guard lock(impl_->dispatch->mutex);
        impl_->dispatch->stopping = true;
        impl_->dispatch->subscriptions.clear();
        impl_->dispatch->queue.clear();
    }
    impl_->dispatch->changed.notify_all();
    if (impl_->thread.joinable()) impl_->thread.join();
    g_dbus_connection_remove_filter(impl_->connection, impl_->filter_id);
    g_dbus_connection_close_sync(impl_->connection, nullptr, nullptr);
    g_object_unref(impl_->connection);
}

const std::string& SessionBus::unique_name() const { return impl_->unique_name; }
const std::string& SessionBus::address() const { return impl_->address; }

Result<Variant> SessionBus::call(const char* destination, const char* path, const char* interface, const char* method, GVariant* args,
                                 const char* reply_type, int timeout_ms) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(impl_->connection, destination, path, interface, method, args,
                                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms,
                                                  nullptr, &error);
    if (!reply) return fail(bus_error_of(error, fmt::format("{}.{} failed", interface, method)));
    return Variant(reply);
}

void SessionBus::send(const char* destination, const char* path, const char* interface, const char* method, GVariant* args) {
    // Without a callback GDBus sends the call as needing no reply and queues it to its worker.
    g_dbus_connection_call(impl_->connection, destination, path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 0, nullptr,
                           nullptr, nullptr);
}

Result<std::string> SessionBus::name_owner(const char* name) { return impl_->owner_of(name); }

unsigned SessionBus::subscribe(const char* sender, const char* interface, const char* member, const char* path, SignalHandler handler) {
    std::string rule = fmt::format("type='signal',interface='{}',member='{}'", interface, member);
    if (sender) rule += fmt::format(",sender='{}'", sender);
    if (path) rule += fmt::format(",path='{}'", path);
    unsigned id = 0;
    {
        // Listed before the match exists, so that no signal the match lets in is missed.
        std::lock_guard lock(impl_->dispatch->mutex);
        id = impl_->next_id++;
        impl_->dispatch->subscriptions.push_back({id, bus_text(sender), interface, member, bus_text(path), rule,
                                                  std::make_shared<SignalHandler>(std::move(handler)), {}});
    }
    if (!call(kBusName, kBusPath, kBusName, "AddMatch", g_variant_new("(s)", rule.c_str()), nullptr, 5000)) {
        std::lock_guard lock(impl_->dispatch->mutex);
        std::erase_if(impl_->dispatch->subscriptions, [&](const BusSubscription& s) { return s.id == id; });
        return 0;
    }
    return id;
}

void SessionBus::unsubscribe(unsigned id) {
    std::string rule;
    {
        std::lock_guard lock(impl_->dispatch->mutex);
        auto& subs = impl_->dispatch->subscriptions;
        auto it = std::find_if(subs.begin(), subs.end(), [&](const BusSubscription& s) { return s.id == id; });
        if (it == subs.end()) return;
        rule = it->rule;
        subs.erase(it);
    }
    // Once unsubscribed, the handler is not running and never runs again (unless this is it).
    if (std::this_thread::get_id() != impl_->thread.get_id()) {
        std::unique_lock lock(impl_->dispatch->mutex);
        impl_->dispatch->changed.wait(lock, [&] { return impl_->running != id; });
    }
    // Not waited for: a rule left on a closing connection goes with it.
    send(kBusName, kBusPath, kBusName, "RemoveMatch", g_variant_new("(s)", rule.c_str()));
}

namespace {

struct MonitorShared {
    BusMonitor::Handler handler;
    std::string unique_name;
};

GDBusMessage* bus_monitor_filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming) return message;
    auto& shared = **static_cast<std::shared_ptr<MonitorShared>*>(data);
    const char* destination = g_dbus_message_get_destination(message);
    const auto type = bus_message_type(message);
    if (destination && shared.unique_name == destination) {
        // Replies to our own calls go on to GDBus; the bus's signals to us are dropped.
        if (type == MonitoredMessage::Type::MethodReturn || type == MonitoredMessage::Type::Error) return message;
        g_object_unref(message);
        return nullptr;
    }
    MonitoredMessage seen{type,
                          bus_text(g_dbus_message_get_sender(message)),
                          bus_text(destination),
                          bus_text(g_dbus_message_get_interface(message)),
                          bus_text(g_dbus_message_get_member(message)),
                          g_dbus_message_get_serial(message),
                          g_dbus_message_get_reply_serial(message),
                          g_dbus_message_get_body(message)};
    shared.handler(seen);
    // A monitor never answers what it sees: GDBus would otherwise reply to the method calls.
    g_object_unref(message);
    return nullptr;
}

void bus_monitor_free(gpointer data) { delete static_cast<std::shared_ptr<MonitorShared>*>(data); }

} // namespace

struct BusMonitor::Impl {
    GDBusConnection* connection = nullptr;
    guint filter_id = 0;
};

BusMonitor::BusMonitor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<BusMonitor>> BusMonitor::start(const std::string& address, const std::vector<std::string>& rules, Handler handler) {
    auto opened = open_bus_connection(address);
    if (!opened) return fail(bus_error_text("cannot connect to the session bus", opened.error().message().c_str()));
    GDBusConnection* connection = *opened;
    auto impl = std::make_unique<Impl>();
    impl->connection = connection;
    auto shared = std::make_shared<MonitorShared>(MonitorShared{std::move(handler), bus_text(g_dbus_connection_get_unique_name(connection))});
    impl->filter_id = g_dbus_connection_add_filter(connection, bus_monitor_filter, new std::shared_ptr<MonitorShared>(shared), bus_monitor_free);
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& rule : rules) g_variant_builder_add(&list, "s", rule.c_str());
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, kBusName, kBusPath, "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                  g_variant_new("(asu)", &list, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    auto monitor = std::unique_ptr<BusMonitor>(new BusMonitor(std::move(impl)));
    if (!reply) return fail(bus_error_of(error, "the session bus refused to let us monitor it"));
    g_variant_unref(reply);
    return monitor;
}

BusMonitor::~BusMonitor() {
    g_dbus_connection_remove_filter(impl_->connection, impl_->filter_id);
    g_dbus_connection_close_sync(impl_->connection, nullptr, nullptr);
    g_object_unref(impl_->connection);
}

} // namespace merivane::platform::desktop_bus
