#include "platform/win/notification_settings.hpp"

// The key-file back end of the stand-in is part of GSettings' back-end interface.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "platform/desktop_bus/session_bus.hpp"
#include "support/env.hpp"
#include "support/log.hpp"
#include "support/task_threads.hpp"

namespace merivane::platform::win {

namespace {

// How long a write waits for the store to take it. A live session's dconf answers within
// milliseconds; a hung one would hold the caller for GDBus' own bound (25 s) on every write.
constexpr std::chrono::milliseconds kSettingsSyncLimit{2000};

} // namespace

// The waits for GSettings' default back end to hand its writes over (g_settings_sync, which has no
// bound of its own), run on one thread at a time of `threads_`: a hung bus holds that thread, never
// a writer for longer than its limit, and the end of the last source lets go of it.
class SettingsSync {
public:
    ~SettingsSync() {
        if (!threads_.stop_until(std::chrono::steady_clock::now()))
            log::debug("[do_not_disturb] the settings store's sync is still waiting; it ends with the process");
    }

    // Waits, at most `limit`, for a sync begun after the caller's writes to end.
    Result<> within(std::chrono::milliseconds limit) {
        std::unique_lock lock(state_->mutex);
        std::uint64_t needed;
        if (state_->running) {
            state_->again = true;
            needed = state_->begun + 1;
        } else {
            if (!threads_.run([state = state_] { loop(*state); }, "settings-sync"))
                return fail(system_error(kEFail, "the settings store's sync could not start"));
            state_->running = true;
            needed = ++state_->begun;
        }
        if (!state_->cv.wait_for(lock, limit, [&] { return state_->ended >= needed; }))
            return fail(system_error(kEFail, fmt::format("the settings store did not take the write within {} ms", limit.count())));
        return {};
    }

private:
    // Shared with the sync's thread, which may outlive this object.
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool running = false;
        bool again = false;
        std::uint64_t begun = 0; // syncs begun
        std::uint64_t ended = 0; // the latest ended; every write made before it began is handed over
    };

    static void loop(State& state) {
        std::unique_lock lock(state.mutex);
        for (;;) {
            lock.unlock();
            g_settings_sync();
            lock.lock();
            state.ended = state.begun;
            state.cv.notify_all();
            if (!state.again) break;
            state.again = false;
            ++state.begun;
        }
        state.running = false;
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
    TaskThreads threads_;
};

namespace {

// GSettings of the notification schema; "show-banners" false means do-not-disturb.
class GnomeNotificationsSettings final : public NotificationsSettings {
public:
    GnomeNotificationsSettings(GSettings* settings, std::shared_ptr<SettingsSync> sync)
        : settings_(settings), sync_(std::move(sync)) {}
    ~GnomeNotificationsSettings() override { g_object_unref(settings_); }
    GnomeNotificationsSettings(const GnomeNotificationsSettings&) = delete;
    GnomeNotificationsSettings& operator=(const GnomeNotificationsSettings&) = delete;

    Result<bool> read_do_not_disturb() override {
        return !g_settings_get_boolean(settings_, std::string(kShowBannersKey).c_str());
    }

    Result<> write_do_not_disturb(bool enabled) override {
        if (!g_settings_set_boolean(settings_, std::string(kShowBannersKey).c_str(), !enabled))
            return fail(system_error(kEFail, "the setting is not writable"));
        return sync_->within(kSettingsSyncLimit);
    }

private:
    GSettings* settings_;
    std::shared_ptr<SettingsSync> sync_;
};

// GSettings reaches the desktop's store (dconf, GLib's default) through the session bus. Without
// one, as for the other desktop services, the setting is the stand-in's: GSettings' key-file store
// in the user's configuration folder, the one GSETTINGS_BACKEND=keyfile names. A back end the
// environment names otherwise needs no bus and is taken as it is. The choice is logged once: when
// `said` is first set.
GSettings* notifications_settings_object(std::atomic<bool>& said) {
    const auto named = env::get("GSETTINGS_BACKEND");
    const bool through_bus = !named || named->empty() || *named == "dconf";
    auto bus = desktop_bus::session_bus_address();
    if (!through_bus || bus) {
        if (!said.exchange(true))
            log::info("[do_not_disturb] do-not-disturb is the desktop's {}.{} setting through GSettings", kNotificationsSchema,
                      kShowBannersKey);
        return g_settings_new(std::string(kNotificationsSchema).c_str());
    }
    gchar* file = g_build_filename(g_get_user_config_dir(), "glib-2.0", "settings", "keyfile", nullptr);
    if (!said.exchange(true))
        log::info("[do_not_disturb] {}: do-not-disturb is the stand-in's, {} in {}", bus.error().message(), kShowBannersKey, file);
    GSettingsBackend* backend = g_keyfile_settings_backend_new(file, "/", nullptr);
    g_free(file);
    GSettings* settings = g_settings_new_with_backend(std::string(kNotificationsSchema).c_str(), backend);
    g_object_unref(backend);
    return settings;
}

} // namespace

NotificationSettingsSource::NotificationSettingsSource() : sync_(std::make_shared<SettingsSync>()) {}

NotificationSettingsSource::NotificationSettingsSource(NotificationsFactory notifications, QuietHoursFactory quiet_hours)
    : notifications_(std::move(notifications)), quiet_hours_(std::move(quiet_hours)), sync_(std::make_shared<SettingsSync>()) {}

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
    GSettings* settings = notifications_settings_object(*store_logged_);
    if (!settings) return fail(system_error(kEFail, "GetDefault returned no object"));
    return std::make_unique<GnomeNotificationsSettings>(settings, sync_);
}

Result<std::unique_ptr<QuietHoursSettings>> NotificationSettingsSource::create_quiet_hours_settings() const {
    if (quiet_hours_) return quiet_hours_();
    return fail(system_error(kClassNotRegistered, "Class not registered"));
}

} // namespace merivane::platform::win
