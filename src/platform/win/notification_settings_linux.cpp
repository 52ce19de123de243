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

    Result<bool> read_do_not_disturb() override {
        return !g_settings_get_boolean(settings_, std::string(kShowBannersKey).c_str());
    }

    Result<> write_do_not_disturb(bool enabled) override {
        if (!g_settings_set_boolean(settings_, std::string(kShowBannersKey).c_str(), !enabled))
            return fail(system_error(kEFail, "the setting is not writable"));
        g_settings_sync();
        return {};
    }

private:
    GSettings* settings_;
};

} // namespace

Error system_error(std::uint32_t hresult, std::string message) {
    return Error::coded(static_cast<std::int32_t>(hresult), std::move(message));
}

std::uint32_t hresult_of(const Error& failure) {
    return static_cast<std::uint32_t>(failure.code().value_or(static_cast<std::int32_t>(kEFail)));
}

Result<std::unique_ptr<NotificationsSettings>> NotificationSettingsSource::load_notifications_settings() const {
    if (notifications_) return notifications_();
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return fail(system_error(kClassNotRegistered, "no settings schemas are installed"));
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, std::string(kNotificationsSchema).c_str(), TRUE);
    if (!schema)
        return fail(system_error(kClassNotRegistered,
                                 "Class not registered (schema " + std::string(kNotificationsSchema) + " is missing)"));
    const bool has_key = g_settings_schema_has_key(schema, std::string(kShowBannersKey).c_str());
    g_settings_schema_unref(schema);
    if (!has_key) return fail(system_error(kClassNotRegistered, "Class not registered (no show-banners key)"));
    GSettings* settings = g_settings_new(std::string(kNotificationsSchema).c_str());
    if (!settings) return fail(system_error(kEFail, "GetDefault returned no object"));
    return std::make_unique<GnomeNotificationsSettings>(settings);
}

Result<std::unique_ptr<QuietHoursSettings>> NotificationSettingsSource::create_quiet_hours_settings() const {
    if (quiet_hours_) return quiet_hours_();
    return fail(system_error(kClassNotRegistered, "Class not registered"));
}

} // namespace merivane::platform::win
