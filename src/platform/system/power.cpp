/*
 * Translates the program's power actions into the login manager's and sends them over the system
 * bus. Both public calls look up the bus address first, and a failure there is returned before the
 * manager is asked. perform does not consult permitted, so a caller that wants the check makes it
 * beforehand.
 */
#include "platform/system/power.hpp"

#include <fmt/format.h>

#include "platform/desktop_bus/login_manager.hpp"

namespace merivane::platform::system {
namespace {

desktop_bus::LoginAction login_action_of(Power::Action action) {
    switch (action) {
    case Power::Action::Suspend: return desktop_bus::LoginAction::Suspend;
    case Power::Action::Hibernate: return desktop_bus::LoginAction::Hibernate;
    case Power::Action::Reboot: return desktop_bus::LoginAction::Reboot;
    case Power::Action::PowerOff: return desktop_bus::LoginAction::PowerOff;
    }
    return desktop_bus::LoginAction::Suspend;
}

} // namespace

Power::Power(std::optional<std::string> address) : address_(std::move(address)) {}

Result<std::string> Power::bus_address() const {
    // An address given at construction always wins; otherwise the lookup is repeated on each call.
    if (address_) return *address_;
    return desktop_bus::system_bus_address();
}

Result<> Power::permitted(Action action) const {
    const auto login = login_action_of(action);
    auto answer = TRY(desktop_bus::login_can(TRY(bus_address()), login));
    // Anything else counts as not permitted, including logind's "challenge", which means the user
    // would have to authenticate first.
    if (answer == "yes") return {};
    return fail(Error::marked(kNotPermitted, Error::coded(static_cast<std::int32_t>(kErrorNotAllAssigned),
                                                          fmt::format("the power manager answered Can{} with \"{}\"",
                                                                      desktop_bus::login_method(login), answer))));
}

Result<> Power::perform(Action action) const { return desktop_bus::login_perform(TRY(bus_address()), login_action_of(action)); }

} // namespace merivane::platform::system
