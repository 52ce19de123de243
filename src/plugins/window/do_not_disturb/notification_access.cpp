#include "plugins/window/do_not_disturb/notification_access.hpp"
#include "support/log.hpp"

#include <thread>

#include <fmt/format.h>

namespace merivane::window {

namespace win = platform::win;

namespace {

void settle_pause(const SettlePause& pause, std::chrono::milliseconds duration) {
    if (pause)
        pause(duration);
    else
        std::this_thread::sleep_for(duration);
}

std::string settle_value_text(bool value) { return value ? "true" : "false"; }
std::string settle_value_text(const std::string& value) { return value; }

} // namespace

Error dnd_error(std::int32_t code) {
    switch (code) {
    case kDndChangeFailed: return Error::coded(code, std::string(kDndChangeFailedText));
    case kDndReadFailed: return Error::coded(code, std::string(kDndReadFailedText));
    default: return Error::coded(code, std::string(kDndPersistFailedText));
    }
}

std::string dnd_error_debug(const Error& e) {
    return fmt::format("Error {{ code: {}, message: \"{}\" }}", e.code().value_or(0), e.render());
}

std::string system_error_text(const Error& error) {
    return fmt::format("{} (HRESULT 0x{:08x})", error, win::hresult_of(error));
}

template <class T>
Result<> settle(const T& expected, const std::function<Result<T>()>& read, const std::function<Result<>()>& write,
                const SettlePause& pause) {
    auto value = read();
    if (!value) return std::unexpected(value.error());
    if (*value == expected) return {};
    for (int n = 2; n <= kSettleReads; ++n) {
        settle_pause(pause, kSettlePause);
        if (auto written = write(); !written) return written;
        value = read();
        if (!value) return std::unexpected(value.error());
        if (*value == expected) {
            log::warn("[settle] system applied the write only on read {} of {}", n, kSettleReads);
            return {};
        }
    }
    Error error = win::system_error(win::kEFail, fmt::format("System did not apply the write after {} reads. expected={}, actual={}",
                                                             kSettleReads, settle_value_text(expected), settle_value_text(*value)));
    log::error("[settle] {}", error.message());
    return fail(std::move(error));
}

template Result<> settle<bool>(const bool&, const std::function<Result<bool>()>&, const std::function<Result<>()>&,
                               const SettlePause&);
template Result<> settle<std::string>(const std::string&, const std::function<Result<std::string>()>&,
                                      const std::function<Result<>()>&, const SettlePause&);

DndResult<std::string> read_focus_assist_profile(const NotificationAccess& access) {
    auto settings = access.settings.create_quiet_hours_settings();
    if (!settings) {
        log::error("[create_quiet_hours_settings] CoCreateInstance failed: {}", system_error_text(settings.error()));
        return std::unexpected(dnd_error(kDndReadFailed));
    }
    auto profile = (*settings)->read_profile();
    if (!profile) {
        log::error("[read_profile] get_UserSelectedProfile failed: {}", system_error_text(profile.error()));
        return std::unexpected(dnd_error(kDndReadFailed));
    }
    return *profile;
}

DndResult<void> set_focus_assist_profile(const std::string& profile, const NotificationAccess& access) {
    auto settings = access.settings.create_quiet_hours_settings();
    if (!settings) {
        log::error("[create_quiet_hours_settings] CoCreateInstance failed: {}", system_error_text(settings.error()));
        return std::unexpected(dnd_error(kDndChangeFailed));
    }
    auto& object = **settings;
    const std::function<Result<>()> write = [&]() -> Result<> {
        auto written = object.write_profile(profile);
        if (!written) log::error("[write_profile] put_UserSelectedProfile failed: {}", system_error_text(written.error()));
        return written;
    };
    const std::function<Result<std::string>()> read = [&]() -> Result<std::string> {
        auto value = object.read_profile();
        if (!value) log::error("[read_profile] get_UserSelectedProfile failed: {}", system_error_text(value.error()));
        return value;
    };
    if (!write() || !settle(profile, read, write, access.pause)) return std::unexpected(dnd_error(kDndChangeFailed));
    log::info("[set_focus_assist_profile] applied profile={}", profile);
    return {};
}

DndResult<void> apply_do_not_disturb(bool enabled, const NotificationAccess& access) {
    const auto failed = [&](const Error& error) -> DndResult<void> {
        log::error("[apply_do_not_disturb] failed to set enabled={}: {}", enabled, system_error_text(error));
        return std::unexpected(dnd_error(kDndChangeFailed));
    };
    auto settings = access.settings.load_notifications_settings();
    if (!settings) {
        log::error("[load_notifications_settings] factory failed: {}", system_error_text(settings.error()));
        return failed(settings.error());
    }
    auto& object = **settings;
    const std::function<Result<>()> write = [&]() -> Result<> {
        auto written = object.write_do_not_disturb(enabled);
        if (!written) log::error("[write_state] write failed: {}", system_error_text(written.error()));
        return written;
    };
    const std::function<Result<bool>()> read = [&]() -> Result<bool> {
        auto value = object.read_do_not_disturb();
        if (!value) log::error("[read_state] read failed: {}", system_error_text(value.error()));
        return value;
    };
    if (auto written = write(); !written) return failed(written.error());
    if (auto settled = settle(enabled, read, write, access.pause); !settled) return failed(settled.error());
    return {};
}

} // namespace merivane::window
