#include "platform/desktop_bus/bus_open.hpp"

#include <gio/gio.h>
#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/desktop_bus/peer_text.hpp"

namespace merivane::platform::desktop_bus {
namespace {

// One open in progress: shared by its thread and its waiter, freed by the last of them.
struct BusOpening {
    std::mutex mutex;
    std::condition_variable finished_changed;
    bool finished = false;
    bool abandoned = false; // the waiter has stopped waiting
    GDBusConnection* connection = nullptr;
    std::string why;
    GCancellable* cancellable = g_cancellable_new();

    ~BusOpening() { g_object_unref(cancellable); }
};

void bus_opening_run(const std::shared_ptr<BusOpening>& opening, const std::string& address) {
    pthread_setname_np(pthread_self(), "bus-open");
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, opening->cancellable, &error);
    if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
    std::unique_lock lock(opening->mutex);
    if (opening->abandoned) {
        lock.unlock();
        if (error) g_error_free(error);
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        return;
    }
    opening->connection = connection;
    if (!connection) opening->why = bounded_text(error ? error->message : "unknown error", kBusErrorTextLimit);
    if (error) g_error_free(error);
    opening->finished = true;
    opening->finished_changed.notify_all();
}

} // namespace

Result<GDBusConnection*> open_bus_connection(const std::string& address) {
    auto opening = std::make_shared<BusOpening>();
    try {
        // Detached: the thread holds its share of `opening` and ends on its own (see the header).
        std::thread([opening, address] { bus_opening_run(opening, address); }).detach();
    } catch (const std::system_error& e) {
        return fail(fmt::format("no thread to open the connection on ({})", e.what()));
    }
    std::unique_lock lock(opening->mutex);
    if (opening->finished_changed.wait_for(lock, kBusOpenLimit, [&] { return opening->finished; })) {
        if (!opening->connection) return fail(std::move(opening->why));
        return opening->connection;
    }
    opening->abandoned = true;
    lock.unlock();
    g_cancellable_cancel(opening->cancellable);
    return fail(fmt::format("no answer within {} s", kBusOpenLimit.count()));
}

} // namespace merivane::platform::desktop_bus
