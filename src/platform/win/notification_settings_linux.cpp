#include "platform/win/notification_settings.hpp"

#include <gio/gio.h>

namespace merivane::platform::win {

namespace {

// GSettings of the notification schema; "show-banners" false means do-not-disturb.
class GnomeNotificationsSettings final : public NotificationsSettings {
public:
    explicit GnomeNotificationsSettings(GSettings* settings) : settings_(settings) {}
    ~GnomeNotificationsSettings() override { g_object_unref(settings_); }
    GnomeNotificationsSettings(const GnomeNotificationsSettings&) = delete;
    GnomeNotificationsSettings& operator=(const GnomeNotificationsSettings&) = delete;

    SystemResult<bool> read_do_not_disturb() override {
        return !g_settings_get_boolean(settings_, std::string(kShowBannersKey).c_str());
    }

    SystemResult<void> write_do_not_disturb(bool enabled) override {
        if (!g_settings_set_boolean(settings_, std::string(kShowBannersKey).c_str(), !enabled))
            return std::unexpected(SystemError{kEFail, "the setting is not writable"});
        g_settings_sync();
        return {};
    }

private:
    GSettings* settings_;
};

} // namespace

SystemResult<std::unique_ptr<NotificationsSettings>> NotificationSettingsSource::load_notifications_settings() const {
    if (notifications_) return notifications_();
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::unexpected(SystemError{kClassNotRegistered, "no settings schemas are installed"});
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, std::string(kNotificationsSchema).c_str(), TRUE);
    if (!schema)
        return std::unexpected(SystemError{kClassNotRegistered, "Class not registered (schema " +
                                                                    std::string(kNotificationsSchema) + " is missing)"});
    const bool has_key = g_settings_schema_has_key(schema, std::string(kShowBannersKey).c_str());
    g_settings_schema_unref(schema);
    if (!has_key) return std::unexpected(SystemError{kClassNotRegistered, "Class not registered (no show-banners key)"});
    GSettings* settings = g_settings_new(std::string(kNotificationsSchema).c_str());
    if (!settings) return std::unexpected(SystemError{kEFail, "GetDefault returned no object"});
    return std::make_unique<GnomeNotificationsSettings>(settings);
}

SystemResult<std::unique_ptr<QuietHoursSettings>> NotificationSettingsSource::create_quiet_hours_settings() const {
    if (quiet_hours_) return quiet_hours_();
    return std::unexpected(SystemError{kClassNotRegistered, "Class not registered"});
}

} // namespace merivane::platform::win
