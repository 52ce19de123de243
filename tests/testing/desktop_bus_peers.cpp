#include "testing/desktop_bus_peers.hpp"

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "support/process.hpp"
#include "testing/poll.hpp"

namespace merivane::testing {
namespace {

Error peer_error(GError* error, std::string_view what) {
    std::string text = fmt::format("{}: {}", what, error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return Error(std::move(text));
}

} // namespace

Result<std::unique_ptr<PrivateSessionBus>> PrivateSessionBus::start(const std::vector<std::string>& environment) {
    auto bus = std::unique_ptr<PrivateSessionBus>(new PrivateSessionBus());
    std::string folder = (std::filesystem::temp_directory_path() / "mv-bus-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return fail("cannot make the bus's folder");
    bus->folder_ = folder;
    const auto out = bus->folder_ / "address";
    process::Launch launch{.program = "/usr/bin/dbus-daemon",
                           .args = {"--session", "--nofork", "--nopidfile", "--print-address=1"},
                           .env = {"PATH=/usr/bin:/bin", "TMPDIR=" + folder},
                           .output = out,
                           .parent_death_signal = SIGTERM};
    launch.env.insert(launch.env.end(), environment.begin(), environment.end());
    bus->pid_ = TRY(process::spawn(launch));
    poll_until(
        [&] {
            std::ifstream in(out);
            std::string line;
            if (std::getline(in, line) && line.starts_with("unix:") && in.good()) bus->address_ = line;
            return !bus->address_.empty();
        },
        std::chrono::seconds(10));
    if (bus->address_.empty()) return fail("dbus-daemon printed no address: " + process::file_tail(out));
    return bus;
}

void PrivateSessionBus::stop_answering() { ::kill(pid_, SIGSTOP); }
void PrivateSessionBus::answer_again() { ::kill(pid_, SIGCONT); }

PrivateSessionBus::~PrivateSessionBus() {
    if (pid_ > 0) {
        // A stopped daemon takes its SIGTERM only once continued.
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        if (!process::wait_exit(pid_, std::chrono::seconds(10))) {
            ::kill(pid_, SIGKILL);
            process::wait_exit(pid_, std::chrono::seconds(10));
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

Result<std::unique_ptr<SilentSocket>> SilentSocket::start() {
    auto socket = std::unique_ptr<SilentSocket>(new SilentSocket());
    std::string folder = (std::filesystem::temp_directory_path() / "mv-silent-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return fail("cannot make the socket's folder");
    socket->folder_ = folder;
    const std::string path = (socket->folder_ / "bus").string();
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    if (path.size() >= sizeof(name.sun_path)) return fail("the socket's path is too long: " + path);
    path.copy(name.sun_path, path.size());
    socket->listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket->listener_ < 0 || ::bind(socket->listener_, reinterpret_cast<sockaddr*>(&name), sizeof(name)) != 0 ||
        ::listen(socket->listener_, 64) != 0 || ::pipe2(socket->stop_, O_CLOEXEC) != 0)
        return fail(fmt::format("cannot listen at {}: {}", path, std::strerror(errno)));
    socket->address_ = "unix:path=" + path;
    socket->thread_ = std::thread([raw = socket.get()] { raw->run(); });
    return socket;
}

void SilentSocket::run() {
    for (;;) {
        pollfd watched[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
        if (watched[1].revents) return;
        if (!(watched[0].revents & POLLIN)) continue;
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.push_back(connection);
    }
}

std::size_t SilentSocket::accepted() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

SilentSocket::~SilentSocket() {
    if (thread_.joinable()) {
        (void)!::write(stop_[1], "x", 1);
        thread_.join();
    }
    for (int fd : {listener_, stop_[0], stop_[1]})
        if (fd >= 0) ::close(fd);
    for (int fd : connections_) ::close(fd);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

struct BusServicePeer::Impl {
    std::string address;
    std::string name;
    std::vector<BusObject> objects;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    std::vector<guint> registrations;
    std::thread thread;

    static void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* args,
                            GDBusMethodInvocation* invocation, gpointer data) {
        auto& object = *static_cast<BusObject*>(data);
        GVariant* reply = object.on_call ? object.on_call(sender ? sender : "", method, args) : nullptr;
        if (!reply) {
            std::pair<std::string, std::string> error{"org.freedesktop.DBus.Error.Failed", "refused by the test"};
            if (object.error_reply)
                if (auto scripted = object.error_reply(method); !scripted.first.empty()) error = std::move(scripted);
            g_dbus_method_invocation_return_dbus_error(invocation, error.first.c_str(), error.second.c_str());
            return;
        }
        g_dbus_method_invocation_return_value(invocation, reply);
    }
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
                                  gpointer data) {
        auto& object = *static_cast<BusObject*>(data);
        GVariant* value = object.on_property ? object.on_property(property) : nullptr;
        if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return value;
    }

    // On the peer's thread: connect, serve the objects, own the name.
    Result<> open() {
        GError* error = nullptr;
        auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        connection = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
        if (!connection) return fail(peer_error(error, "cannot connect"));
        static const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};
        for (auto& object : objects) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(object.introspection.c_str(), &error);
            if (!node) return fail(peer_error(error, "bad introspection"));
            for (GDBusInterfaceInfo** i = node->interfaces; i && *i; ++i) {
                guint id = g_dbus_connection_register_object(connection, object.path.c_str(), *i, &vtable, &object, nullptr, &error);
                if (!id) {
                    g_dbus_node_info_unref(node);
                    return fail(peer_error(error, "cannot serve " + object.path));
                }
                registrations.push_back(id);
            }
            g_dbus_node_info_unref(node);
        }
        GVariant* owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                      "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!owned) return fail(peer_error(error, "cannot own " + name));
        guint32 outcome = 0;
        g_variant_get(owned, "(u)", &outcome);
        g_variant_unref(owned);
        if (outcome != 1) return fail(fmt::format("{} is owned by another peer", name));
        return {};
    }

    void close() {
        if (!connection) return;
        for (auto id : registrations) g_dbus_connection_unregister_object(connection, id);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        connection = nullptr;
    }
};

BusServicePeer::BusServicePeer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<BusServicePeer>> BusServicePeer::start(const std::string& address, std::string name, std::vector<BusObject> objects) {
    auto impl = std::make_unique<Impl>();
    impl->address = address;
    impl->name = std::move(name);
    impl->objects = std::move(objects);
    impl->context = g_main_context_new();
    impl->loop = g_main_loop_new(impl->context, FALSE);
    std::promise<Result<>> opened;
    auto ready = opened.get_future();
    auto* raw = impl.get();
    impl->thread = std::thread([raw, &opened] {
        g_main_context_push_thread_default(raw->context);
        auto result = raw->open();
        const bool ok = result.has_value();
        opened.set_value(std::move(result));
        if (ok) g_main_loop_run(raw->loop);
        raw->close();
        g_main_context_pop_thread_default(raw->context);
    });
    auto result = ready.get();
    auto peer = std::unique_ptr<BusServicePeer>(new BusServicePeer(std::move(impl)));
    if (!result) return fail(result.error());
    return peer;
}

BusServicePeer::~BusServicePeer() {
    g_main_loop_quit(impl_->loop);
    if (impl_->thread.joinable()) impl_->thread.join();
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

void BusServicePeer::emit(const std::string& destination, const std::string& path, const std::string& interface, const std::string& member,
                          GVariant* args) {
    g_dbus_connection_emit_signal(impl_->connection, destination.empty() ? nullptr : destination.c_str(), path.c_str(), interface.c_str(),
                                  member.c_str(), args, nullptr);
    g_dbus_connection_flush_sync(impl_->connection, nullptr, nullptr);
}

void BusServicePeer::post(std::function<void()> task) {
    g_main_context_invoke_full(
        impl_->context, G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

constexpr const char* kNotificationsXml = R"(<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg direction="out" type="as"/></method>
<method name="Notify"><arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
<arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/><arg direction="in" type="a{sv}"/>
<arg direction="in" type="i"/><arg direction="out" type="u"/></method>
<method name="CloseNotification"><arg direction="in" type="u"/></method>
<method name="GetServerInformation"><arg direction="out" type="s"/><arg direction="out" type="s"/><arg direction="out" type="s"/>
<arg direction="out" type="s"/></method>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>)";

constexpr const char* kChooserXml = R"(<node><interface name="org.freedesktop.portal.FileChooser">
<method name="OpenFile"><arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="a{sv}"/>
<arg direction="out" type="o"/></method>
<method name="SaveFile"><arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="a{sv}"/>
<arg direction="out" type="o"/></method>
<property name="version" type="u" access="read"/>
</interface></node>)";

} // namespace

Result<std::unique_ptr<NotificationServerPeer>> NotificationServerPeer::start(const std::string& address, std::vector<std::string> capabilities) {
    return start(address, std::move(capabilities), Information{});
}

Result<std::unique_ptr<NotificationServerPeer>> NotificationServerPeer::start(const std::string& address, std::vector<std::string> capabilities,
                                                                            Information information) {
    auto server = std::unique_ptr<NotificationServerPeer>(new NotificationServerPeer());
    server->capabilities_ = std::move(capabilities);
    server->information_ = std::move(information);
    auto* self = server.get();
    BusObject object{"/org/freedesktop/Notifications", kNotificationsXml,
                       [self](const std::string& sender, const std::string& method, GVariant* args) -> GVariant* {
                           std::unique_lock lock(self->mutex_);
                           self->released_.wait(lock, [self] { return !self->held_; });
                           if (method == "GetCapabilities") {
                               GVariantBuilder caps;
                               g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
                               for (const auto& c : self->capabilities_) g_variant_builder_add(&caps, "s", c.c_str());
                               return g_variant_new("(as)", &caps);
                           }
                           if (method == "GetServerInformation") {
                               const auto& i = self->information_;
                               return g_variant_new("(ssss)", i.name.c_str(), i.vendor.c_str(), i.version.c_str(), i.spec_version.c_str());
                           }
                           if (method == "CloseNotification") {
                               guint32 id = 0;
                               g_variant_get(args, "(u)", &id);
                               self->closed_.push_back(id);
                               self->peer_->post([self, id] {
                                   self->peer_->emit("", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                     "NotificationClosed", g_variant_new("(uu)", id, 3u));
                               });
                               return g_variant_new("()");
                           }
                           if (method != "Notify") return nullptr;
                           Notify n;
                           n.sender = sender;
                           const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
                           GVariantIter* actions = nullptr;
                           GVariantIter* hints = nullptr;
                           gint32 timeout = 0;
                           g_variant_get(args, "(&su&s&s&sasa{sv}i)", &app, &n.replaces_id, &icon, &summary, &body, &actions, &hints, &timeout);
                           n.app_name = app;
                           n.summary = summary;
                           n.body = body;
                           const gchar* action = nullptr;
                           while (g_variant_iter_next(actions, "&s", &action)) n.actions.emplace_back(action);
                           g_variant_iter_free(actions);
                           const gchar* key = nullptr;
                           GVariant* value = nullptr;
                           while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
                               n.hints[key] = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr)
                                                                                                  : g_variant_get_type_string(value);
                               g_variant_unref(value);
                           }
                           g_variant_iter_free(hints);
                           n.id = n.replaces_id != 0 ? n.replaces_id : self->next_id_++;
                           self->notified_.push_back(n);
                           if (self->click_key_) {
                               const char* path = "/org/freedesktop/Notifications";
                               const char* iface = "org.freedesktop.Notifications";
                               self->peer_->emit("", path, iface, "ActionInvoked", g_variant_new("(us)", n.id, self->click_key_->c_str()));
                               self->peer_->emit("", path, iface, "NotificationClosed", g_variant_new("(uu)", n.id, 2u));
                               std::this_thread::sleep_for(self->click_pause_);
                           }
                           return g_variant_new("(u)", n.id);
                       },
                       nullptr};
    server->peer_ = TRY(BusServicePeer::start(address, "org.freedesktop.Notifications", {std::move(object)}));
    return server;
}

NotificationServerPeer::~NotificationServerPeer() {
    release_answers();
    peer_.reset();
}

void NotificationServerPeer::stop_clicking() {
    std::lock_guard lock(mutex_);
    click_key_.reset();
}

void NotificationServerPeer::hold_answers() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void NotificationServerPeer::release_answers() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

Result<std::vector<std::uint32_t>> notify_burst(const std::string& address, std::size_t count, bool await_each, std::function<void()> sent) {
    struct Burst {
        std::mutex mutex;
        std::condition_variable answered;
        std::vector<std::optional<std::uint32_t>> ids;
        std::size_t done = 0;
        std::string failure;
    };
    struct Slot {
        Burst* burst;
        std::size_t index;
    };
    GError* error = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    // The answers are taken on a context of this call's own, iterated by a thread of its own.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
    if (!connection) {
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        return fail(peer_error(error, "cannot connect"));
    }
    Burst burst;
    burst.ids.resize(count);
    auto notify_args = [](std::size_t n) {
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        const auto summary = fmt::format("Burst {}", n);
        const auto body = fmt::format("body {}", n);
        return g_variant_new("(susssasa{sv}i)", "burst", 0u, "", summary.c_str(), body.c_str(), &actions, &hints, -1);
    };
    auto on_answer = [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* slot = static_cast<Slot*>(data);
        GError* failed = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failed);
        std::lock_guard lock(slot->burst->mutex);
        if (reply) {
            guint32 id = 0;
            g_variant_get(reply, "(u)", &id);
            slot->burst->ids[slot->index] = id;
            g_variant_unref(reply);
        } else if (slot->burst->failure.empty()) {
            slot->burst->failure = failed ? failed->message : "no answer";
        }
        if (failed) g_error_free(failed);
        ++slot->burst->done;
        slot->burst->answered.notify_all();
        delete slot;
    };
    for (std::size_t n = 0; n < count; ++n) {
        if (await_each) {
            GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                          "org.freedesktop.Notifications", "Notify", notify_args(n), G_VARIANT_TYPE("(u)"),
                                                          G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
            if (!reply) {
                burst.failure = error ? error->message : "no answer";
                if (error) g_error_free(error);
                break;
            }
            guint32 id = 0;
            g_variant_get(reply, "(u)", &id);
            g_variant_unref(reply);
            burst.ids[n] = id;
            ++burst.done;
            continue;
        }
        g_dbus_connection_call(connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                               "Notify", notify_args(n), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, on_answer,
                               new Slot{&burst, n});
    }
    if (!await_each) {
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        if (sent) sent();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            {
                std::lock_guard lock(burst.mutex);
                if (burst.done == count) break;
            }
            if (std::chrono::steady_clock::now() > deadline) break;
            g_main_context_iteration(context, TRUE);
        }
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    std::lock_guard lock(burst.mutex);
    if (!burst.failure.empty()) return fail("a Notify of the burst failed: " + burst.failure);
    if (burst.done != count) return fail(fmt::format("{} of {} Notify calls of the burst were answered", burst.done, count));
    std::vector<std::uint32_t> ids;
    for (const auto& id : burst.ids) ids.push_back(id.value_or(0));
    return ids;
}

std::vector<NotificationServerPeer::Notify> NotificationServerPeer::notified() const {
    std::lock_guard lock(mutex_);
    return notified_;
}

std::vector<std::uint32_t> NotificationServerPeer::closed_by_client() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void NotificationServerPeer::click_on_arrival(std::string key, std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    click_key_ = std::move(key);
    click_pause_ = pause;
}

void NotificationServerPeer::invoke(std::uint32_t id, const std::string& key) {
    peer_->emit("", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", id, key.c_str()));
    close(id, 2);
}

void NotificationServerPeer::close(std::uint32_t id, std::uint32_t reason) {
    peer_->emit("", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "NotificationClosed", g_variant_new("(uu)", id, reason));
}

namespace {

constexpr const char* kLoginManagerXml = R"(<node><interface name="org.freedesktop.login1.Manager">
<method name="Suspend"><arg direction="in" type="b"/></method>
<method name="Hibernate"><arg direction="in" type="b"/></method>
<method name="Reboot"><arg direction="in" type="b"/></method>
<method name="PowerOff"><arg direction="in" type="b"/></method>
<method name="CanSuspend"><arg direction="out" type="s"/></method>
<method name="CanHibernate"><arg direction="out" type="s"/></method>
<method name="CanReboot"><arg direction="out" type="s"/></method>
<method name="CanPowerOff"><arg direction="out" type="s"/></method>
</interface></node>)";

} // namespace

Result<std::unique_ptr<LoginManagerPeer>> LoginManagerPeer::start(const std::string& address) {
    auto manager = std::unique_ptr<LoginManagerPeer>(new LoginManagerPeer());
    auto* self = manager.get();
    BusObject object{"/org/freedesktop/login1", kLoginManagerXml,
                     [self](const std::string&, const std::string& method, GVariant* args) -> GVariant* {
                         std::lock_guard lock(self->mutex_);
                         if (method.starts_with("Can") && self->failures_.contains(method)) {
                             self->calls_.push_back({method, std::nullopt});
                             return nullptr;
                         }
                         if (method.starts_with("Can")) {
                             self->calls_.push_back({method, std::nullopt});
                             auto answer = self->answers_.find(method.substr(3));
                             return g_variant_new("(s)", answer == self->answers_.end() ? "yes" : answer->second.c_str());
                         }
                         gboolean interactive = FALSE;
                         g_variant_get(args, "(b)", &interactive);
                         self->calls_.push_back({method, interactive != FALSE});
                         if (self->failures_.contains(method)) return nullptr;
                         return g_variant_new("()");
                     },
                     nullptr,
                     [self](const std::string& method) -> std::pair<std::string, std::string> {
                         std::lock_guard lock(self->mutex_);
                         auto failure = self->failures_.find(method);
                         if (failure == self->failures_.end()) return {};
                         return failure->second;
                     }};
    manager->peer_ = TRY(BusServicePeer::start(address, "org.freedesktop.login1", {std::move(object)}));
    return manager;
}

void LoginManagerPeer::answer_can(const std::string& action, std::string answer) {
    std::lock_guard lock(mutex_);
    answers_[action] = std::move(answer);
}

void LoginManagerPeer::fail_action(const std::string& action, std::string name, std::string message) {
    std::lock_guard lock(mutex_);
    failures_[action] = {std::move(name), std::move(message)};
}

void LoginManagerPeer::recover(const std::string& method) {
    std::lock_guard lock(mutex_);
    failures_.erase(method);
}

std::vector<LoginManagerPeer::Call> LoginManagerPeer::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

Result<std::unique_ptr<FileChooserPortalPeer>> FileChooserPortalPeer::start(const std::string& address) {
    auto portal = std::unique_ptr<FileChooserPortalPeer>(new FileChooserPortalPeer());
    auto* self = portal.get();
    BusObject object{
        "/org/freedesktop/portal/desktop", kChooserXml,
        [self](const std::string& sender, const std::string& method, GVariant* args) -> GVariant* {
            if (method != "OpenFile" && method != "SaveFile") return nullptr;
            Request r;
            r.method = method;
            const gchar *parent = nullptr, *title = nullptr;
            GVariant* options = nullptr;
            g_variant_get(args, "(&s&s@a{sv})", &parent, &title, &options);
            r.title = title;
            const gchar* token = "t";
            g_variant_lookup(options, "handle_token", "&s", &token);
            gboolean flag = FALSE;
            if (g_variant_lookup(options, "multiple", "b", &flag)) r.multiple = flag;
            if (g_variant_lookup(options, "directory", "b", &flag)) r.directory = flag;
            const gchar* text = nullptr;
            if (g_variant_lookup(options, "current_name", "&s", &text)) r.current_name = text;
            if (GVariant* folder = g_variant_lookup_value(options, "current_folder", G_VARIANT_TYPE_BYTESTRING)) {
                r.current_folder = g_variant_get_bytestring(folder);
                g_variant_unref(folder);
            }
            if (GVariant* filters = g_variant_lookup_value(options, "filters", G_VARIANT_TYPE("a(sa(us))"))) {
                GVariantIter iter;
                g_variant_iter_init(&iter, filters);
                const gchar* name = nullptr;
                GVariantIter* patterns = nullptr;
                while (g_variant_iter_next(&iter, "(&sa(us))", &name, &patterns)) {
                    std::vector<std::string> list;
                    guint32 kind = 0;
                    const gchar* pattern = nullptr;
                    while (g_variant_iter_next(patterns, "(u&s)", &kind, &pattern))
                        list.push_back(kind == 1 ? std::string("mime ") + pattern : std::string(pattern));
                    g_variant_iter_free(patterns);
                    r.filters.emplace_back(name, std::move(list));
                }
                g_variant_unref(filters);
            }
            g_variant_unref(options);
            std::string id = sender.substr(1);
            for (auto& c : id)
                if (c == '.') c = '_';
            const std::string handle = "/org/freedesktop/portal/desktop/request/" + id + "/" + token;
            std::optional<Answer> answer;
            {
                std::lock_guard lock(self->mutex_);
                self->requests_.push_back(std::move(r));
                if (!self->answers_.empty()) {
                    answer = std::move(self->answers_.front());
                    self->answers_.erase(self->answers_.begin());
                }
            }
            if (answer && answer->refuse_call) return nullptr;
            if (answer) {
                self->peer_->post([self, sender, handle, answer = std::move(*answer)] {
                    GVariantBuilder results;
                    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
                    if (answer.response == 0) {
                        GVariantBuilder uris;
                        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
                        for (const auto& u : answer.uris) g_variant_builder_add(&uris, "s", u.c_str());
                        g_variant_builder_add(&results, "{sv}", "uris", g_variant_builder_end(&uris));
                    }
                    self->peer_->emit(sender, handle, "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(ua{sv})", answer.response, &results));
                });
            }
            return g_variant_new("(o)", handle.c_str());
        },
        [](const std::string& property) -> GVariant* { return property == "version" ? g_variant_new_uint32(3) : nullptr; }};
    portal->peer_ = TRY(BusServicePeer::start(address, "org.freedesktop.portal.Desktop", {std::move(object)}));
    return portal;
}

void FileChooserPortalPeer::answer_next(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

std::vector<FileChooserPortalPeer::Request> FileChooserPortalPeer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

} // namespace merivane::testing
