/*
 * Declares the payload structs of the system facility events, binds each event to its payload, and
 * describes how the payloads map to JSON. The structs come first because the event declarations
 * name them, and the descriptors then refer to their members by pointer. The closing list gathers
 * the events into FacilitiesEventTypes, which the codecs file uses to build the payload writers. A
 * new payload field therefore needs an entry in the descriptor too, and a new event one in the
 * list.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "support/json/wire.hpp"
#include "types/events/event.hpp"
#include "types/json_result.hpp"
#include "types/system_records.hpp"

// The system facility area's event payloads and events.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::events {

struct EnergyBattery {
    std::int32_t percent = 0;
    bool is_charging = false;
};
// Battery or mains power; written tagged by "type".
struct EnergySource : std::variant<EnergyBattery, std::monostate> {
    using variant::variant;
    // Follows the order of the variant's alternatives: 0 is EnergyBattery, 1 is monostate for
    // mains power, which has no data. A default-constructed EnergySource holds the first, so it
    // reads as a battery at 0 percent, not charging.
    enum Index : std::size_t { Battery, Cable };
};

struct KeyboardLayout {
    std::string language;
};

enum class NetworkType { Wifi, Ethernet };
// Availability is a plain bool and thus has a value in each report, while the other three may be
// unknown independently of one another.
struct Network {
    std::optional<NetworkType> network_type;
    std::optional<std::int32_t> signal;
    bool is_network_available = false;
    std::optional<bool> wifi_enabled;
};

struct EmitScreenshot {
    std::string path;
    std::string filename;
    std::string app_id;
    std::uint64_t size = 0;
    std::uint64_t modified_ms = 0;
};
// Both ids stand outside `result`, so they can be read whatever the result holds.
struct ScreenshotEventData {
    std::string app_id;
    std::string capture_id;
    JsonResult<EmitScreenshot> result;
};

struct TimeZoneChangePayload {
    // Needs 64 bits: a 32-bit count of milliseconds would overflow after about 24.8 days.
    std::int64_t unix_time_ms = 0;
    // Minutes, not hours, so that an offset of 5 h 30 min fits as 330; signed for both sides of
    // UTC.
    std::int32_t utc_offset_minutes = 0;
};

enum class ShortcutAction { SwitchApp, SwitchAppForward, ToggleSearch, ReopenClosedWindow, ToggleWindowMode };
enum class ShortcutTriggerState { Pressed, Released };
// The defaults form a real trigger, SwitchApp pressed, so set both fields before emitting.
struct GlobalShortcutTriggeredData {
    ShortcutAction action = ShortcutAction::SwitchApp;
    ShortcutTriggerState state = ShortcutTriggerState::Pressed;
};

// This event and the next three wrap the whole payload in JsonResult; ScreenshotEvent wraps only
// its inner `result`, and the last two carry plain records.
MERIVANE_EVENT_IN(AudioEvent, "types::audio", JsonResult<AudioState>);
MERIVANE_EVENT_IN(BatteryChangeEvent, "types::energy_source", JsonResult<EnergySource>);
MERIVANE_EVENT_IN(LangChangeEvent, "types::keyboard_layout", JsonResult<KeyboardLayout>);
MERIVANE_EVENT_IN(NetworkChangeEvent, "types::network", JsonResult<Network>);
MERIVANE_EVENT(ScreenshotEvent, ScreenshotEventData);
MERIVANE_EVENT_IN(TimeZoneChangeEvent, "types::time_zone", TimeZoneChangePayload);
MERIVANE_EVENT(GlobalShortcutTriggeredEvent, GlobalShortcutTriggeredData);

} // namespace merivane::types::events

namespace merivane::wire {
// The module for descriptors that name none: the two shortcut enums and
// GlobalShortcutTriggeredData. No rename is given here, so records that want camelCase say so
// themselves.
MERIVANE_DESCRIBE_DEFAULTS("types::shortcuts");
MERIVANE_DESCRIBE(types::events::NetworkType) {
    static constexpr int line = 430;
    static constexpr std::string_view module = "types::network";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(unit("Wifi", E::Wifi), unit("Ethernet", E::Ethernet));
};
// As the `doc` text requires, a change to these actions must be matched in the pages' shortcut
// list.
MERIVANE_DESCRIBE(types::events::ShortcutAction) {
    static constexpr int line = 435;
    static constexpr std::string_view doc =
        " Совпадает с включёнными записями списка горячих клавиш страниц (`web/src/shortcuts/list.ts`);\n"
        " ровно эти записи регистрирует в системе плагин `src/plugins/shortcuts`.";
    // Turns SwitchAppForward into "switch-app-forward"; renaming an entry below changes the text
    // that the pages receive.
    static constexpr auto rename = Rename::KebabCase;
    static constexpr auto variants = wire::variants(
        unit("SwitchApp", E::SwitchApp),
        unit("SwitchAppForward", E::SwitchAppForward),
        unit("ToggleSearch", E::ToggleSearch),
        unit("ReopenClosedWindow", E::ReopenClosedWindow),
        unit("ToggleWindowMode", E::ToggleWindowMode));
};
MERIVANE_DESCRIBE(types::events::ShortcutTriggerState) {
    static constexpr int line = 448;
    static constexpr auto variants = wire::variants(unit("Pressed", E::Pressed), unit("Released", E::Released));
};

// Catalogued under its parent's name, as the battery case of EnergySource. The camelCase rename
// covers this record's own keys, so is_charging is written as isCharging.
MERIVANE_DESCRIBE_AS(types::events::EnergyBattery, "EnergySource::Battery") {
    static constexpr int line = 576;
    static constexpr std::string_view module = "types::energy_source";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("percent", &T::percent),
        required("is_charging", &T::is_charging));
};
MERIVANE_DESCRIBE(types::events::KeyboardLayout) {
    static constexpr int line = 583;
    static constexpr std::string_view module = "types::keyboard_layout";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("language", &T::language));
};
MERIVANE_DESCRIBE(types::events::Network) {
    static constexpr int line = 588;
    static constexpr std::string_view module = "types::network";
    static constexpr auto rename = Rename::CamelCase;
    // Each std::optional member is paired with optional() and the plain bool with required(); keep
    // the two in step when a member's type changes.
    static constexpr auto fields = wire::fields(
        optional("network_type", &T::network_type),
        optional("signal", &T::signal),
        required("is_network_available", &T::is_network_available),
        optional("wifi_enabled", &T::wifi_enabled));
};
// Has no camelCase rename, unlike Network; adding one would turn the key modified_ms into
// modifiedMs for its readers.
MERIVANE_DESCRIBE(types::events::EmitScreenshot) {
    static constexpr int line = 597;
    static constexpr std::string_view module = "types::screenshot";
    static constexpr auto fields = wire::fields(
        required("path", &T::path),
        required("filename", &T::filename),
        required("app_id", &T::app_id),
        required("size", &T::size),
        required("modified_ms", &T::modified_ms));
};
// Takes the event's name in the catalogue; in C++ that name already belongs to the event type
// declared above.
MERIVANE_DESCRIBE_AS(types::events::ScreenshotEventData, "ScreenshotEvent") {
    static constexpr int line = 606;
    static constexpr std::string_view module = "types::screenshot";
    static constexpr auto fields = wire::fields(
        required("app_id", &T::app_id),
        required("capture_id", &T::capture_id),
        required("result", &T::result));
};
MERIVANE_DESCRIBE(types::events::TimeZoneChangePayload) {
    static constexpr int line = 624;
    static constexpr std::string_view module = "types::time_zone";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("unix_time_ms", &T::unix_time_ms),
        required("utc_offset_minutes", &T::utc_offset_minutes));
};
MERIVANE_DESCRIBE_AS(types::events::GlobalShortcutTriggeredData, "GlobalShortcutTriggeredEvent") {
    static constexpr int line = 631;
    static constexpr auto fields = wire::fields(required("action", &T::action), required("state", &T::state));
};

MERIVANE_DESCRIBE(types::events::EnergySource) {
    static constexpr int line = 1026;
    static constexpr std::string_view module = "types::energy_source";
    static constexpr auto encoding = internally_tagged("type");
    // The template arguments are variant positions and must match EnergySource::Index. A battery
    // at 80 percent on charge gives {"type":"battery","percent":80,"isCharging":true}, and mains
    // power gives {"type":"cable"}.
    static constexpr auto variants =
        wire::variants(record_variant<0>("Battery").wire_name("battery"), unit_variant<1>("Cable").wire_name("cable"));
};

} // namespace merivane::wire

// The area's events: their emitters' payload writers (compiled in the area's codecs file) and the
// area's line in AllEventTypes.
namespace merivane::types::events {
// Order matters: ListedPayloads picks a writer by position, so AudioEvent is 0, BatteryChangeEvent
// 1 and GlobalShortcutTriggeredEvent 6. An index taken from another order would cast the payload
// to the wrong type.
MERIVANE_AREA_EVENTS(FacilitiesEventTypes, AudioEvent,
                     BatteryChangeEvent,
                     LangChangeEvent,
                     NetworkChangeEvent,
                     ScreenshotEvent,
                     TimeZoneChangeEvent,
                     GlobalShortcutTriggeredEvent);
} // namespace merivane::types::events
