#include "plugins/facilities/battery.hpp"

#include "platform/system/battery.hpp"

namespace merivane::facilities {

Result<types::events::EnergySource> energy_source(const platform::system::PowerSupplies& supplies) {
    auto status = supplies.read_status();
    if (!status) return std::unexpected(std::move(status).error());
    if (!status->has_battery) return types::events::EnergySource(std::monostate{});
    return types::events::EnergySource(types::events::EnergyBattery{status->percent, status->ac_online});
}

} // namespace merivane::facilities
