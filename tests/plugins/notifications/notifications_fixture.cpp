#include "notifications_fixture.hpp"

#include <stdlib.h>
#include <unistd.h>

#include "commands/wrapper_bodies.hpp"
#include "plugins/notifications/register_commands.hpp"

namespace merivane::notifications::testing {

NotifyApp::NotifyApp() {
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

NotifyApp::~NotifyApp() {
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void NotifyApp::set_context(std::string id) {
    std::lock_guard lock(mutex_);
    active_ = {ActiveContext::State::Context, std::move(id)};
}

void NotifyApp::set_no_context() {
    std::lock_guard lock(mutex_);
    active_ = {ActiveContext::State::NoContext, {}};
}

void NotifyApp::set_user(std::optional<std::string> user) {
    std::lock_guard lock(mutex_);
    user_ = std::move(user);
}

void NotifyApp::set_query(Query query) {
    std::lock_guard lock(mutex_);
    query_ = std::move(query);
}

std::vector<NotifyApp::Event> NotifyApp::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<NotifyApp::Event> NotifyApp::events_named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events())
        if (e.name == name) out.push_back(e);
    return out;
}

void NotifyApp::clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::vector<platform::toasts::ToastRecord> NotifyApp::toasts() const {
    auto listed = hub_->toasts()->history(kAumid);
    return listed ? *listed : std::vector<platform::toasts::ToastRecord>{};
}

bool NotifyApp::wait_toasts(std::size_t count) const {
    return merivane::testing::poll_until([&] { return toasts().size() == count; });
}

std::atomic<int>& NotifyApp::counter() {
    static std::atomic<int> c{0};
    return c;
}

ev::NotificationEnvelope make_envelope(std::string id, std::string context, ev::Dedup dedup, ev::Deferral deferral) {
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
