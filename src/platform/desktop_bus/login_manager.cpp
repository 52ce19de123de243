#include "platform/desktop_bus/login_manager.hpp"

#include <gio/gio.h>

#include <cstdlib>

#include <fmt/format.h>

#include "platform/desktop_bus/bus_open.hpp"
#include "platform/desktop_bus/peer_text.hpp"

namespace merivane::platform::desktop_bus {
namespace {

constexpr const char* kLoginName = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginInterface = "org.freedesktop.login1.Manager";
constexpr const char* kStandardSystemBus = "unix:path=/var/run/dbus/system_bus_socket";
// A Can… answer is one short word; what a hostile manager says beyond this is not kept.
constexpr std::size_t kAnswerLimit = 64;
constexpr int kCanTimeoutMs = 10000;
constexpr int kPerformTimeoutMs = 25000;

Error login_error(GError* error, std::string_view what) {
    std::string text = bus_error_text(what, error ? error->message : nullptr);
    if (error) g_error_free(error);
    return Error(std::move(text));
}

// One call on a connection of its own; the reply, checked against `reply_type`.
Result<GVariant*> login_call(const std::string& address, const char* method, GVariant* args, const char* reply_type, int timeout_ms) {
    auto opened = open_bus_connection(address);
    if (!opened) {
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return fail(bus_error_text("cannot connect to the system bus", opened.error().message().c_str()));
    }
    GDBusConnection* connection = *opened;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, kLoginName, kLoginPath, kLoginInterface, method, args,
                                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    if (!reply) return fail(login_error(error, fmt::format("{}.{} failed", kLoginInterface, method)));
    return reply;
}

} // namespace

Result<std::string> system_bus_address() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!address || !*address) return std::string(kStandardSystemBus);
    std::string_view rest = address;
    while (!rest.empty()) {
        auto end = rest.find(';');
        auto one = rest.substr(0, end);
        if (!one.empty() && !one.starts_with("unix:"))
            return fail(fmt::format("the system bus address names a transport other than a local socket: {}", one));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::string(address);
}

std::string_view login_method(LoginAction action) {
    switch (action) {
    case LoginAction::Suspend: return "Suspend";
    case LoginAction::Hibernate: return "Hibernate";
    case LoginAction::Reboot: return "Reboot";
    case LoginAction::PowerOff: return "PowerOff";
    }
    return "Suspend";
}

Result<std::string> login_can(const std::string& address, LoginAction action) {
    const std::string method = fmt::format("Can{}", login_method(action));
    GVariant* reply = TRY(login_call(address, method.c_str(), nullptr, "(s)", kCanTimeoutMs));
    const gchar* answer = nullptr;
    g_variant_get(reply, "(&s)", &answer);
    std::string out = bounded_text(answer, kAnswerLimit);
    g_variant_unref(reply);
    return out;
}

Result<> login_perform(const std::string& address, LoginAction action) {
    const std::string method(login_method(action));
    GVariant* reply = TRY(login_call(address, method.c_str(), g_variant_new("(b)", FALSE), "()", kPerformTimeoutMs));
    g_variant_unref(reply);
    return {};
}

} // namespace merivane::platform::desktop_bus
