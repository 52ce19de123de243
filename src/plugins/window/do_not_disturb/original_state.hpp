#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "plugins/window/do_not_disturb/notification_access.hpp"

// The user's own notification setting, captured before banners are silenced, kept on disk until
// it is given back (so that a crash while silenced is repaired at the next start), and restored.
// Called by the do-not-disturb controller, one thread at a time.
namespace merivane::window {

inline constexpr std::string_view kProfileUnrestricted = "Microsoft.QuietHoursProfile.Unrestricted";
inline constexpr std::string_view kProfileAlarmsOnly = "Microsoft.QuietHoursProfile.AlarmsOnly";
inline constexpr std::string_view kDndRecordFileName = "do-not-disturb-original-state";
inline constexpr std::string_view kDndLegacyKey = "Software\\merivane";
inline constexpr std::string_view kDndLegacyValue = "DoNotDisturbOriginalState";

struct DoNotDisturbState {
    bool enabled = false;
    bool operator==(const DoNotDisturbState&) const = default;
};
struct FocusAssistProfile {
    std::string profile;
    bool operator==(const FocusAssistProfile&) const = default;
};
using OriginalState = std::variant<DoNotDisturbState, FocusAssistProfile>;

bool is_silent(const OriginalState& state);
OriginalState released_form(const OriginalState& state);
// `DoNotDisturb(true)`, `FocusAssistProfile("...")`.
std::string debug_form(const OriginalState& state);
// The record's text form and its reading (trimmed; empty: no record).
std::string record_text(const OriginalState& state);
std::optional<OriginalState> parse_record(std::string_view text);

// The state this run captured (until it is given back) and how the settings are reached.
struct OriginalStateRecord {
    NotificationAccess access;
    std::mutex mutex;
    std::optional<OriginalState> recorded;
};

DndResult<void> enable_do_not_disturb(OriginalStateRecord& record);
DndResult<void> restore_do_not_disturb(OriginalStateRecord& record);
void recover_unrestored_state(const NotificationAccess& access);

// The recorded state (empty when none).
std::optional<OriginalState> recorded_original_state(OriginalStateRecord& record);

namespace persisted_state {
std::optional<std::filesystem::path> state_path(const NotificationAccess& access);
DndResult<void> save(const OriginalState& state, const NotificationAccess& access);
std::optional<OriginalState> read(const NotificationAccess& access);
void clear(const NotificationAccess& access);
} // namespace persisted_state

} // namespace merivane::window
