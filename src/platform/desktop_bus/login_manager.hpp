#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

// The system's power manager, logind (org.freedesktop.login1 on the system bus), reached with
// GDBus; GLib stays out of the headers of its users.
namespace merivane::platform::desktop_bus {

// DBUS_SYSTEM_BUS_ADDRESS when it is set and names only local transports (unix:), the standard
// system socket when it is unset or empty; an error for any other transport.
Result<std::string> system_bus_address();

enum class LoginAction : std::uint8_t { Suspend, Hibernate, Reboot, PowerOff };

// "Suspend", "Hibernate", "Reboot", "PowerOff".
std::string_view login_method(LoginAction action);

// Each call opens a connection of its own to the bus at `address` (never GLib's shared one) and
// closes it after the reply. Blocking; any thread.
//
// The manager's answer to Can<action> ("yes", "no", "challenge", "na", ...), cut to a short bound;
// an error naming the bus error when the bus or the call fails (its text cut to kBusErrorTextLimit).
Result<std::string> login_can(const std::string& address, LoginAction action);
// <action>(interactive = false); an error naming the bus error when the bus or the call fails.
Result<> login_perform(const std::string& address, LoginAction action);

} // namespace merivane::platform::desktop_bus
