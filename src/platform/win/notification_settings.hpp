#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/result.hpp"

// The two system settings that hold back notification banners. The do-not-disturb flag of the
// notification settings is, on this system, GNOME's "show-banners" key of
// "org.gnome.desktop.notifications" through GSettings (do-not-disturb = banners off). GSettings'
// default store (dconf) is written through the session bus: without one the setting is the
// stand-in's, GSettings' key-file store in the user's configuration folder, said once in the log.
// The quiet-hours profile class does not exist here, so creating it fails as where it is not
// registered. Each call blocks its thread briefly: a write waits for the store to take it within a
// bound of its own (2 s), and fails past it; objects are used on one thread at a time.
namespace merivane::platform::win {

inline constexpr std::string_view kNotificationsSchema = "org.gnome.desktop.notifications";
inline constexpr std::string_view kShowBannersKey = "show-banners";
inline constexpr std::uint32_t kClassNotRegistered = 0x80040154;
inline constexpr std::uint32_t kEFail = 0x80004005;

// A system error: the HRESULT as the code, its text as the message.
Error system_error(std::uint32_t hresult, std::string message);
// The HRESULT a failure carries (E_FAIL for one without a code).
std::uint32_t hresult_of(const Error& failure);

class NotificationsSettings {
public:
    virtual ~NotificationsSettings() = default;
    virtual Result<bool> read_do_not_disturb() = 0;
    virtual Result<> write_do_not_disturb(bool enabled) = 0;
};

class QuietHoursSettings {
public:
    virtual ~QuietHoursSettings() = default;
    virtual Result<std::string> read_profile() = 0;
    virtual Result<> write_profile(const std::string& profile) = 0;
};

class SettingsSync;

// Where the settings objects come from: the system, or factories a test gives (an empty one: the
// system's).
class NotificationSettingsSource {
public:
    using NotificationsFactory = std::function<Result<std::unique_ptr<NotificationsSettings>>()>;
    using QuietHoursFactory = std::function<Result<std::unique_ptr<QuietHoursSettings>>()>;

    NotificationSettingsSource();
    NotificationSettingsSource(NotificationsFactory notifications, QuietHoursFactory quiet_hours);

    // A fresh settings object; fails (never aborts) when the schema is not installed.
    Result<std::unique_ptr<NotificationsSettings>> load_notifications_settings() const;
    Result<std::unique_ptr<QuietHoursSettings>> create_quiet_hours_settings() const;

private:
    NotificationsFactory notifications_;
    QuietHoursFactory quiet_hours_;
    // Whether the store the settings reach was logged; shared by copies, so a source says it once.
    std::shared_ptr<std::atomic<bool>> store_logged_ = std::make_shared<std::atomic<bool>>(false);
    // The waits for the desktop's store to take a write, each bounded; shared by copies and the
    // settings objects.
    std::shared_ptr<SettingsSync> sync_;
};

} // namespace merivane::platform::win
