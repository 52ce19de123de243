#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "types/browser/browser_records.hpp"

// The site permissions the program knows, by key and by the engine's content-setting type, and
// the records the pages get for them.
namespace merivane::browser {

struct PermissionKey {
    std::string_view key;
    std::int32_t engine_type;
};

// In display order.
inline constexpr std::array<PermissionKey, 38> PERMISSION_KEYS{{
    {"geolocation", 4},        {"mediastreamCamera", 9},     {"cameraPanTiltZoom", 58},
    {"mediastreamMic", 8},     {"sensors", 32},              {"notifications", 5},
    {"javascript", 2},         {"images", 1},                {"popups", 3},
    {"windowManagement", 59},  {"ads", 25},                  {"backgroundSync", 21},
    {"sound", 30},             {"automaticDownloads", 12},   {"protectedMediaIdentifier", 15},
    {"midiSysex", 13},         {"clipboardReadWrite", 51},   {"usbGuard", 35},
    {"hidGuard", 43},          {"serialGuard", 39},          {"fileSystemWriteGuard", 48},
    {"localFonts", 61},        {"bluetoothGuard", 20},       {"bluetoothScanning", 42},
    {"handTracking", 112},     {"vr", 54},                   {"ar", 55},
    {"idleDetection", 38},     {"federatedIdentityApi", 73}, {"autoPictureInPicture", 94},
    {"capturedSurfaceControl", 97}, {"automaticFullscreen", 101}, {"keyboardLock", 105},
    {"pointerLock", 106},      {"webAppInstallation", 113},  {"webPrinting", 100},
    {"localNetwork", 127},     {"loopbackNetwork", 128},
}};

struct RestrictedValues {
    std::string_view key;
    std::array<types::SitePermissionValue, 2> values;
};

// The permissions whose offer is narrowed; the others offer all three values.
inline constexpr std::array<RestrictedValues, 17> RESTRICTED_VALUES{{
    {"sensors", {types::SitePermissionValue::Allow, types::SitePermissionValue::Block}},
    {"javascript", {types::SitePermissionValue::Allow, types::SitePermissionValue::Block}},
    {"images", {types::SitePermissionValue::Allow, types::SitePermissionValue::Block}},
    {"popups", {types::SitePermissionValue::Allow, types::SitePermissionValue::Block}},
    {"ads", {types::SitePermissionValue::Allow, types::SitePermissionValue::Block}},
    {"backgroundSync", {types::SitePermissionValue::Allow, types::SitePermissionValue::Block}},
    {"sound", {types::SitePermissionValue::Allow, types::SitePermissionValue::Block}},
    {"protectedMediaIdentifier", {types::SitePermissionValue::Allow, types::SitePermissionValue::Block}},
    {"usbGuard", {types::SitePermissionValue::Block, types::SitePermissionValue::Ask}},
    {"hidGuard", {types::SitePermissionValue::Block, types::SitePermissionValue::Ask}},
    {"serialGuard", {types::SitePermissionValue::Block, types::SitePermissionValue::Ask}},
    {"fileSystemWriteGuard", {types::SitePermissionValue::Block, types::SitePermissionValue::Ask}},
    {"bluetoothGuard", {types::SitePermissionValue::Block, types::SitePermissionValue::Ask}},
    {"bluetoothScanning", {types::SitePermissionValue::Block, types::SitePermissionValue::Ask}},
    {"federatedIdentityApi", {types::SitePermissionValue::Allow, types::SitePermissionValue::Block}},
    {"autoPictureInPicture", {types::SitePermissionValue::Allow, types::SitePermissionValue::Block}},
    {"automaticFullscreen", {types::SitePermissionValue::Allow, types::SitePermissionValue::Block}},
}};

// The engine type of a key (whole text, exact case); none for a key outside the table.
std::optional<std::int32_t> permission_engine_type(std::string_view key);
// The key of an engine type; none for a type outside the table.
std::optional<std::string_view> permission_key(std::int32_t engine_type);
// The engine's content-setting value: 1 allow, 2 block, 3 ask.
std::int32_t engine_setting(types::SitePermissionValue value);
std::optional<types::SitePermissionValue> site_permission_value(std::int64_t engine_setting);
// The values offered for a key, in the order allow, block, ask: its row's, plus `current`.
std::vector<types::SitePermissionValue> offered_values(std::string_view key, types::SitePermissionValue current);

// The records of the engine's list of permission dictionaries ("type", "value", "is_default",
// "is_managed", "is_embargoed"), in its order; elements that are not dictionaries, or whose type
// or value has no counterpart here, are left out.
std::vector<types::SitePermission> site_permissions_from_engine(const Json& list);

} // namespace merivane::browser
