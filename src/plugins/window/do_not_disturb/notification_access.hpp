#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/registry/registry.hpp"
#include "platform/win/notification_settings.hpp"
#include "types/error.hpp"

// Reading and writing the settings that hold back notification banners, each write verified by
// reading it back (and written again a bounded number of times). Blocking; any worker thread.
namespace merivane::window {

template <class T = void>
using DndResult = Result<T>;

inline constexpr int kSettleReads = 8;
inline constexpr std::chrono::milliseconds kSettlePause{250};
inline constexpr std::int32_t kDndChangeFailed = 200, kDndReadFailed = 201, kDndPersistFailed = 202;
inline constexpr std::string_view kDndChangeFailedText = "Failed to change system notifications state";
inline constexpr std::string_view kDndReadFailedText = "Failed to read system notifications state";
inline constexpr std::string_view kDndPersistFailedText = "Failed to persist system notifications state";

Error dnd_error(std::int32_t code);
// Error { code: 200, message: "..." } as the logs write a failure.
std::string dnd_error_debug(const Error& e);
// "HRESULT text" as the logs write a system error.
std::string system_error_text(const Error& error);

// The pause between repeated writes; tests give their own (nothing: sleep).
using SettlePause = std::function<void(std::chrono::milliseconds)>;

// Called right after the first write: reads until the value is `expected`, writing again before
// each further read.
template <class T>
Result<> settle(const T& expected, const std::function<Result<T>()>& read, const std::function<Result<>()>& write,
                const SettlePause& pause);

class WindowEnvironmentSlot;

// How the settings are reached: their source and the pause between repeated writes; and the
// window group's environment (the local data folder that holds the record, the blocking pool),
// none: no record and changes applied in place.
struct NotificationAccess {
    // The current user's registry, where an earlier version may have left the record (the
    // controller's own unless given).
    std::shared_ptr<platform::registry::Registry> registry = std::make_shared<platform::registry::Registry>();
    platform::win::NotificationSettingsSource settings;
    SettlePause pause;
    std::shared_ptr<const WindowEnvironmentSlot> environment;
};

DndResult<std::string> read_focus_assist_profile(const NotificationAccess& access);
DndResult<void> set_focus_assist_profile(const std::string& profile, const NotificationAccess& access);
DndResult<void> apply_do_not_disturb(bool enabled, const NotificationAccess& access);

} // namespace merivane::window
