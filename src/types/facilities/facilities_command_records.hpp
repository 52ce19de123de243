#pragma once

#include <cstdint>
#include <string>

#include "support/json/wire.hpp"

// The system facility area's command argument and result records.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::args {

// A native tooltip window, by the number it was created under.
struct Tooltip {
    std::int32_t id = 0;
};

} // namespace merivane::types::args

namespace merivane::types {

struct ScannedWifiNetwork {
    std::string name;
    bool password = false;
    std::int32_t signal = 0;
};

struct WifiStatusResult {
    bool enabled = false;
};
struct WifiConnectionResult {
    std::string ssid;
};

} // namespace merivane::types

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("types::network", Rename::CamelCase);
MERIVANE_DESCRIBE(types::args::Tooltip) {
    static constexpr auto rename = Rename::None;
    static constexpr int line = 133;
    static constexpr std::string_view module = "types::tooltip";
    static constexpr auto fields = wire::fields(required("id", &T::id));
};
MERIVANE_DESCRIBE(types::ScannedWifiNetwork) {
    static constexpr int line = 218;
    static constexpr auto fields = wire::fields(
        required("name", &T::name),
        required("password", &T::password),
        required("signal", &T::signal));
};
MERIVANE_DESCRIBE(types::WifiStatusResult) {
    static constexpr int line = 319;
    static constexpr auto fields = wire::fields(required("enabled", &T::enabled));
};
MERIVANE_DESCRIBE(types::WifiConnectionResult) {
    static constexpr int line = 324;
    static constexpr auto fields = wire::fields(required("ssid", &T::ssid));
};

} // namespace merivane::wire
