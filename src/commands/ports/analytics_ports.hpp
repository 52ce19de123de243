#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include "commands/ports/port_members.hpp"

namespace merivane::framework {
class AppHandle;
}

namespace merivane::commands::ports {

enum class StatisticsConsent { unknown, granted, denied };
enum class PasswordEntryChange { added, changed, removed };

// Provided by product analytics.
struct ProductAnalytics {
    static constexpr std::string_view port_name = "ProductAnalytics";
    // A change of the sign-in state captures "app_signed_in" or "app_signed_out".
    std::function<void(const framework::AppHandle& app, bool signed_in)> signed_in;
    // The consent as the database read it; a consent that became granted asks for a crash-dump
    // upload pass.
    std::function<void(const framework::AppHandle& app, StatisticsConsent consent)> set_statistics_consent;
    // Whether the last consent written was granted.
    std::function<bool()> consent_granted;
    // The exit: delivers the queue for a bounded time.
    std::function<void(const framework::AppHandle& app)> shutdown;
    // A saved password was added, changed or removed: "password_entry_changed" with its kind only.
    std::function<void(const framework::AppHandle& app, PasswordEntryChange kind)> password_entry_changed;
};
MERIVANE_PORT_MEMBERS(ProductAnalytics, signed_in, set_statistics_consent, consent_granted, shutdown, password_entry_changed)

// Provided by monitoring: the crash reporter and the upload of crash dumps.
struct CrashReporting {
    static constexpr std::string_view port_name = "CrashReporting";
    std::function<void(const framework::AppHandle& app, const std::string& user_id)> set_user;
    // Asks for an upload pass of the crash reporter's dumps after `delay`.
    std::function<void(const framework::AppHandle& app, std::chrono::seconds delay)> schedule_dump_upload;
};
MERIVANE_PORT_MEMBERS(CrashReporting, set_user, schedule_dump_upload)

} // namespace merivane::commands::ports
