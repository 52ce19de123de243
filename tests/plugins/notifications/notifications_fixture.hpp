#pragma once

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_app.hpp"
#include "commands/wrapper_bodies.hpp"
#include "platform/toasts/toasts.hpp"
#include "plugins/notifications/hub.hpp"
#include "plugins/notifications/register_commands.hpp"
#include "testing/event_registry.hpp"
#include "testing/poll.hpp"

namespace merivane::notifications::testing {

namespace ev = types::events;
inline constexpr const char* kAumid = "com.merivane.merivane";

// A running application with the notification hub and its commands, a private folder for the
// system's notification center, a settable active context, user and do-not-disturb state, and
// the notification events it emitted.
class NotifyApp {
public:
    NotifyApp() {
        root_ = std::filesystem::temp_directory_path() /
                ("merivane-notify-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(root_);
        ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
        launch_route_ = std::make_shared<commands::LaunchRoute>();
        app_ = std::make_unique<commands::testing::CommandApp>([this](commands::CommandRegistry& r) {
            commands::register_commands(r, {.launch_route = launch_route_});
            notifications::register_commands(r);
        });
        auto handle = app_->handle();
        merivane::testing::mount_event_registry(handle);
        NotificationsEnvironment env;
        env.active_context = [this] {
            std::lock_guard lock(mutex_);
            return active_;
        };
        env.signed_in_user = [this](const framework::AppHandle&) {
            std::lock_guard lock(mutex_);
            return user_;
        };
        env.system_toasts_suppressed = [this] { return suppressed_.load(); };
        env.now_ms = [this] { return now_.load(); };
        env.local_data_folder = [this]() -> Result<std::filesystem::path> { return root_ / "data"; };
        env.readonly_query = [this](const framework::AppHandle&, std::string sql, std::vector<Json> params) -> Result<std::vector<Json>> {
            Query query;
            {
                std::lock_guard lock(mutex_);
                query = query_;
            }
            if (!query) return fail("the database is not open");
            return query(sql, params);
        };
        env.app_id = kAumid;
        env.product_name = "Merivane";
        hub_ = install_hub(handle, std::move(env), launch_route_);
        for (const char* name : {"notification-published-event", "notification-updated-event", "notification-removed-event",
                                 "notification-activated-event", "notifications-invalidated-event"}) {
            handle.listen(name, [this, name](const Json& payload) {
                std::lock_guard lock(mutex_);
                events_.push_back({name, payload});
            });
        }
    }
    ~NotifyApp() {
        app_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    framework::AppHandle handle() const { return app_->handle(); }
    // The hub, with the system stand-ins it reaches.
    NotificationHub& hub() const { return *hub_; }
    commands::testing::CommandApp& app() { return *app_; }
    std::filesystem::path folder() const { return root_ / "merivane"; }
    std::filesystem::path data_folder() const { return root_ / "data"; }

    void set_context(std::string id) {
        std::lock_guard lock(mutex_);
        active_ = {ActiveContext::State::Context, std::move(id)};
    }
    void set_no_context() {
        std::lock_guard lock(mutex_);
        active_ = {ActiveContext::State::NoContext, {}};
    }
    void set_user(std::optional<std::string> user) {
        std::lock_guard lock(mutex_);
        user_ = std::move(user);
    }
    void set_suppressed(bool on) { suppressed_ = on; }
    // The database's answer to read-only statements (none: every statement fails).
    using Query = std::function<Result<std::vector<Json>>(const std::string& sql, const std::vector<Json>& params)>;
    void set_query(Query query) {
        std::lock_guard lock(mutex_);
        query_ = std::move(query);
    }
    void set_now(std::int64_t ms) { now_ = ms; }

    struct Event {
        std::string name;
        Json payload;
    };
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Event> events_named(std::string_view name) const {
        std::vector<Event> out;
        for (auto& e : events())
            if (e.name == name) out.push_back(e);
        return out;
    }
    void clear_events() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    std::vector<platform::toasts::ToastRecord> toasts() const {
        auto listed = hub_->toasts()->history(kAumid);
        return listed ? *listed : std::vector<platform::toasts::ToastRecord>{};
    }
    bool wait_toasts(std::size_t count) const {
        return merivane::testing::poll_until([&] { return toasts().size() == count; });
    }

private:
    static std::atomic<int>& counter() {
        static std::atomic<int> c{0};
        return c;
    }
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
inline ev::NotificationEnvelope make_envelope(std::string id, std::string context = "C1",
                                              ev::Dedup dedup = ev::Dedup::Once,
                                              ev::Deferral deferral = ev::Deferral::Discard) {
    ev::NotificationEnvelope e;
    e.id.value = std::move(id);
    e.kind = ev::NotificationKind::Messenger;
    if (context.empty()) e.audience = ev::Audience{std::in_place_index<ev::Audience::Unaddressed>};
    else if (context == "*") e.audience = ev::Audience{std::in_place_index<ev::Audience::Everyone>};
    else e.audience = ev::Audience{ev::AudienceContext{std::move(context)}};
    e.content.source = {"messenger", "Messenger"};
    e.content.title = "Title";
    e.content.body = "Body";
    e.dedup = dedup;
    e.deferral = deferral;
    return e;
}

} // namespace merivane::notifications::testing
