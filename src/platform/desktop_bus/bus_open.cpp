#include "platform/desktop_bus/bus_open.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include "platform/desktop_bus/peer_text.hpp"
#include "support/log.hpp"

namespace merivane::platform::desktop_bus {
namespace {

// How long a cancelled open may take to say so before it is let go.
constexpr auto kCancelGrace = std::chrono::milliseconds(500);

// One open's outcome, written by its callback on the open's own context. An open let go keeps it
// (the callback may still come), so it lives on the heap.
struct BusOpened {
    bool done = false;
    bool let_go = false;
    GDBusConnection* connection = nullptr;
    std::string why;
};

void bus_opened(GObject*, GAsyncResult* result, gpointer data) {
    auto* opened = static_cast<BusOpened*>(data);
    GError* error = nullptr;
    opened->connection = g_dbus_connection_new_for_address_finish(result, &error);
    if (!opened->connection) opened->why = bounded_text(error ? error->message : "unknown error", kBusErrorTextLimit);
    if (error) g_error_free(error);
    opened->done = true;
    if (opened->let_go) { // nobody waits any more: a late connection is closed, the outcome freed
        if (opened->connection) {
            g_dbus_connection_close_sync(opened->connection, nullptr, nullptr);
            g_object_unref(opened->connection);
        }
        delete opened;
    }
}

gboolean bus_open_time_up(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// Runs `context` until the open has answered or `within` has passed; whether it answered.
bool bus_open_wait(GMainContext* context, const BusOpened& opened, std::chrono::milliseconds within) {
    bool up = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(within.count()));
    g_source_set_callback(timer, bus_open_time_up, &up, nullptr);
    g_source_attach(timer, context);
    while (!opened.done && !up) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return opened.done;
}

} // namespace

Result<GDBusConnection*> open_bus_connection(const std::string& address) {
    // GLib authenticates and says Hello on its own worker; its answer comes back on this context,
    // which this thread runs until then.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    auto* opened = new BusOpened();
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_dbus_connection_new_for_address(address.c_str(), flags, nullptr, cancellable, bus_opened, opened);
    bool answered = bus_open_wait(context, *opened, kBusOpenLimit);
    const bool in_time = answered;
    if (!answered) {
        g_cancellable_cancel(cancellable);
        answered = bus_open_wait(context, *opened, kCancelGrace);
    }
    g_main_context_pop_thread_default(context);
    g_object_unref(cancellable);
    if (!answered) {
        // Its callback closes what it brings if it ever runs; until then the outcome is kept.
        opened->let_go = true;
        log::warn("[desktop_bus] an open of {} did not end when cancelled; it is let go", peer_location_text(address));
        g_main_context_unref(context);
        return fail(fmt::format("no answer within {} s", kBusOpenLimit.count()));
    }
    g_main_context_unref(context);
    Result<GDBusConnection*> result = fail(std::move(opened->why));
    if (opened->connection) {
        g_dbus_connection_set_exit_on_close(opened->connection, FALSE);
        if (in_time) {
            result = opened->connection;
        } else { // came as it was cancelled: too late
            g_dbus_connection_close_sync(opened->connection, nullptr, nullptr);
            g_object_unref(opened->connection);
        }
    }
    delete opened;
    if (!in_time) return fail(fmt::format("no answer within {} s", kBusOpenLimit.count()));
    return result;
}

} // namespace merivane::platform::desktop_bus
