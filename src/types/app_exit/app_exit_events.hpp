#pragma once

#include <cstdint>
#include <string>

#include "support/json/wire.hpp"
#include "types/events/event.hpp"

// The exit area's event payloads and events.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::events {

enum class AppExitPrepareStage { Save, Close, Cancel };
struct AppExitPrepareRequestedData {
    std::uint64_t request_id = 0;
    AppExitPrepareStage stage = AppExitPrepareStage::Save;
};

MERIVANE_EVENT_IN(AppExitConfirmRequested, "app_exit::events", NoValue);
MERIVANE_EVENT_IN(AppExitPrepareRequested, "app_exit::events", AppExitPrepareRequestedData);

} // namespace merivane::types::events

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("app_exit::events", Rename::SnakeCase);
MERIVANE_DESCRIBE(types::events::AppExitPrepareStage) {
    static constexpr int line = 452;
    static constexpr auto variants = wire::variants(
        unit("Save", E::Save),
        unit("Close", E::Close),
        unit("Cancel", E::Cancel));
};
MERIVANE_DESCRIBE(types::events::AppExitPrepareRequestedData) {
    static constexpr int line = 641;
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("request_id", &T::request_id), required("stage", &T::stage));
};

} // namespace merivane::wire

// The area's events: their emitters' payload writers (compiled in the area's codecs file) and the
// area's line in AllEventTypes.
namespace merivane::types::events {
MERIVANE_AREA_EVENTS(AppExitEventTypes, AppExitPrepareRequested,
                     AppExitConfirmRequested);
} // namespace merivane::types::events
