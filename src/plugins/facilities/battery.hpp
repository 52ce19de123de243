#pragma once

#include <expected>

#include "types/error.hpp"
#include "types/facilities/facilities_events.hpp"

namespace merivane::platform::system {
class PowerSupplies;
}

namespace merivane::facilities {

// The power source now: "cable" without a battery, else the first battery's charge (255 when
// unknown) and whether mains power is present. A supply list that cannot be read is the system's
// error (errno and its text). Any thread.
Result<types::events::EnergySource> energy_source(const platform::system::PowerSupplies& supplies);

} // namespace merivane::facilities
