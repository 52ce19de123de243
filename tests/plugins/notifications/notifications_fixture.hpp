#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_app.hpp"
#include "platform/toasts/toasts.hpp"
#include "plugins/notifications/hub.hpp"
#include "testing/poll.hpp"

namespace merivane::commands {
class LaunchRoute;
}

namespace merivane::notifications::testing {

namespace ev = types::events;
inline constexpr const char* kAumid = "com.merivane.merivane";

// A running application with the notification hub and its commands, a private folder for the
// system's notification center, a settable active context, user and do-not-disturb state, and
// the notification events it emitted.
class NotifyApp {
public:
    NotifyApp();
    ~NotifyApp();

    framework::AppHandle handle() const { return app_->handle(); }
    // The hub, with the system stand-ins it reaches.
    NotificationHub& hub() const { return *hub_; }
    commands::testing::CommandApp& app() { return *app_; }
    std::filesystem::path folder() const { return root_ / "merivane"; }
    std::filesystem::path data_folder() const { return root_ / "data"; }

    void set_context(std::string id);
    void set_no_context();
    void set_user(std::optional<std::string> user);
    void set_suppressed(bool on) { suppressed_ = on; }
    // The database's answer to read-only statements (none: every statement fails).
    using Query = std::function<Result<std::vector<Json>>(const std::string& sql, const std::vector<Json>& params)>;
    void set_query(Query query);
    void set_now(std::int64_t ms) { now_ = ms; }

    struct Event {
        std::string name;
        Json payload;
    };
    std::vector<Event> events() const;
    std::vector<Event> events_named(std::string_view name) const;
    void clear_events();

    std::vector<platform::toasts::ToastRecord> toasts() const;
    bool wait_toasts(std::size_t count) const;

private:
    static std::atomic<int>& counter();
    std::filesystem::path root_;
    std::shared_ptr<commands::LaunchRoute> launch_route_;
    std::unique_ptr<commands::testing::CommandApp> app_;
    std::shared_ptr<NotificationHub> hub_;
    mutable std::mutex mutex_;
    ActiveContext active_;
    std::optional<std::string> user_;
    Query query_;
    std::atomic<bool> suppressed_{false};
    std::atomic<std::int64_t> now_{1'700'000'000'000};
    std::vector<Event> events_;
};

// An envelope addressed to a context (empty: unaddressed; "*": everyone).
ev::NotificationEnvelope make_envelope(std::string id, std::string context = "C1", ev::Dedup dedup = ev::Dedup::Once,
                                       ev::Deferral deferral = ev::Deferral::Discard);

} // namespace merivane::notifications::testing
