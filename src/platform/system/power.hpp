#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace merivane::platform::system {

// The machine's power transitions, carried out by the system's power manager (logind on the
// system bus). Nothing is modelled: without a bus or a manager each call fails and says why.
// Thread-safe (each call has a connection of its own); one per application, made by the shell's
// install and found as its state.
class Power {
public:
    enum class Action : std::uint8_t { Suspend, Hibernate, Reboot, PowerOff };

    // The manager answered other than "yes" to Can<action>: the process lacks the privilege, as
    // ERROR_NOT_ALL_ASSIGNED (1300, the failure's code) says on Windows.
    static constexpr ErrorMark kNotPermitted{"power action not permitted"};
    static constexpr std::uint32_t kErrorNotAllAssigned = 1300;

    // The system bus at `address`; none: the one DBUS_SYSTEM_BUS_ADDRESS names at each call, else
    // the standard system socket.
    explicit Power(std::optional<std::string> address = std::nullopt);

    // Whether the manager lets this process take `action` without asking anyone. Fails marked
    // kNotPermitted for any answer but "yes"; unmarked when the bus or the call fails.
    Result<> permitted(Action action) const;
    // Asks the manager to take `action` now (not interactively).
    Result<> perform(Action action) const;

private:
    Result<std::string> bus_address() const;
    std::optional<std::string> address_;
};

} // namespace merivane::platform::system
