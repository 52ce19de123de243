/*
 * Connects the pages' browser commands to the running tab service, and browser events back to the
 * pages. `register_commands` adds one handler per command row; a handler that needs the service
 * reads it from `BrowserState` at call time and, when none is running, answers with an empty or
 * default value instead of an error. `create_browser_tab` is the one handler that starts the
 * engine if need be. In the other direction, `AppTabEvents` turns calls into events of the
 * application it was given.
 */
#include "support/log.hpp"

#include "commands/command_registry.hpp"
#include "commands/command_wrapper.hpp"
#include "commands/event_emitter.hpp"
#include "plugins/browser/active_context.hpp"
#include "plugins/browser/browser_rows.hpp"
#include "plugins/browser/plugin.hpp"
#include "plugins/browser/url_policy.hpp"
#include "types/args/screen_geometry.hpp"
#include "types/browser/browser_command_records.hpp"
#include "types/browser/browser_events.hpp"
#include "types/json_result.hpp"

namespace merivane::browser {

using commands::CommandContext;
using commands::CommandResult;
using types::events::CloseBrowserTabResult;

namespace {

// Sends through the application the engine's start was given.
class AppTabEvents final : public TabEvents {
public:
    explicit AppTabEvents(framework::AppHandle app) : app_(std::move(app)) {}
    void tab_in_memory(const std::string& id) override {
        send<types::events::TabInMemoryEvent>(types::events::EventTabInMemoryData{id});
    }
    void suspend_tab(const std::string& id) override {
        send<types::events::SuspendTabEvent>(types::events::EventSuspendTabData{id});
    }
    void close_tab(const std::string& id) override {
        send<types::events::CloseTabEvent>(types::events::EventCloseTabData{id});
    }
    void nav_state(const types::events::EventNavStateData& data) override { send<types::events::NavStateEvent>(data); }
    Result<> context_tabs_closed(const types::events::EventContextCefTabsClosedData& data) override {
        // Wrapped like the events of `send`, but the failure goes back to the caller instead of to
        // the log.
        return commands::emit<types::events::ContextCefTabsClosedEvent>(app_, types::JsonResult<types::events::EventContextCefTabsClosedData>::ok(data));
    }

    void browser_title(const types::events::EventBrowserTitleData& d) override { send<types::events::BrowserTitleEvent>(d); }
    void address_change(const types::events::EventAddressChangeData& d) override {
        send<types::events::AddressChangeEvent>(d);
    }
    void end_load(const types::events::EventEndLoadData& d) override { send<types::events::EndLoadEvent>(d); }
    void error_loading(const types::events::EventErrorLoadingData& d) override {
        send<types::events::ErrorLoadingEvent>(d);
    }
    void browser_loading(const types::events::EventBrowserLoadingData& d) override {
        send<types::events::BrowserLoadingEvent>(d);
    }
    void open_new_tab(const types::events::EventOpenNewTabData& d) override { send<types::events::OpenNewTabEvent>(d); }
    void popup_header(const types::events::EventPopupHeaderData& d) override { send<types::events::PopupHeaderEvent>(d); }
    Result<> text_selection_action(const types::events::EventTextSelectionActionData& d) override {
        // The bare record, without the `JsonResult` wrapper `send` adds; the caller gets the
        // outcome.
        return commands::emit<types::events::TextSelectionActionEvent>(app_, d);
    }
    void file_dialog_state(const std::string& tab_id, bool open) override {
        // Also unwrapped: the braces build the payload from the id and the flag. The method
        // returns nothing, so a failure can only be logged.
        if (auto sent = commands::emit<types::events::BrowserFileDialogEvent>(app_, {tab_id, open}); !sent)
            log::warn("FileDialogGuard: failed to emit file dialog state: {}", sent.error().render());
    }
    void frame_presented(const std::string& id) override {
        send<types::events::FramePresentedEvent>(types::events::EventFramePresentedData{id});
    }
    void external_protocol(const std::string& url) override {
        if (auto sent = commands::emit<types::events::ExternalProtocolEvent>(app_, url); !sent)
            log::warn("[browser] {} not sent: {}", types::events::ExternalProtocolEvent::event_name,
                      sent.error().render());
    }

private:
    template <class E, class D>
    void send(D data) {
        // `D` is deduced from the argument, so the wrapper matches the record passed in. A failure
        // ends here in the log: the callers return void and cannot pass it on.
        if (auto sent = commands::emit<E>(app_, types::JsonResult<D>::ok(std::move(data))); !sent)
            log::warn("[browser] {} not sent: {}", E::event_name, sent.error().render());
    }

    framework::AppHandle app_;
};

// The body of a command that hands its tab id to one call of the running tab service (none
// running: nothing). One type for the rows of the same shape, so they share one wrapper.
struct TabIdCall {
    std::shared_ptr<BrowserState> state;
    // Takes only members that return void and have the tab id as their one parameter; a call with
    // a result or a further argument, such as `close_tab` or `set_mute_browser`, needs its own
    // lambda.
    void (TabService::*call)(std::string_view id);

    CommandResult<void> operator()(const CommandContext&, std::string id) const {
        // The view points into `id`, which ends with this call, so a member that works on later
        // must copy it. `service` holds the object alive meanwhile, even if `set_tab_service`
        // replaces it.
        if (auto service = state->tab_service()) (*service.*call)(id);
        return {};
    }
};

std::vector<std::string> browser_own_origins(const BrowserEnvironment& env) {
    return env.own_origins();
}

} // namespace

std::shared_ptr<TabService> BrowserState::tab_service() const {
    // The lock covers just the copy of the pointer: callers use the service outside it and may
    // still hold the old one after a replacement.
    std::lock_guard lock(service_mutex_);
    return service_;
}

void BrowserState::set_tab_service(std::shared_ptr<TabService> service) {
    std::lock_guard lock(service_mutex_);
    // Swapped, not assigned: the old service moves into the parameter, which outlives `lock`. This
    // reference is thus dropped with the mutex free, and a destructor that calls `tab_service`
    // does not deadlock.
    service_.swap(service);
}

std::shared_ptr<TabEvents> app_tab_events(framework::AppHandle app) { return std::make_shared<AppTabEvents>(std::move(app)); }

void register_commands(commands::CommandRegistry& registry, std::shared_ptr<BrowserState> state) {
    namespace rows = commands::rows;
    // One copy of the environment, taken at registration and shared by the two handlers that check
    // addresses; later changes to the state's own are not seen by them.
    auto shared_env = std::make_shared<const BrowserEnvironment>(state->environment());

    registry.add(rows::create_browser_tab,
                 [state, shared_env](const CommandContext& ctx, std::string id, std::string url, std::string profile_id,
                              std::optional<std::string> context_id, types::args::Rect rect,
                              types::args::ScrollPoint scroll, std::optional<std::string> user_agent,
                              std::optional<std::string> attach_to,
                              std::optional<std::vector<types::args::TabScript>> scripts,
                              std::optional<types::args::BrowserPositionAnchor> anchor) -> CommandResult<bool> {
                     // Checked before the service is looked at, so a refused address never starts
                     // the engine. The page gets a plain false, with the reason in the log only.
                     if (auto allowed = check_tab_address(url, browser_own_origins(*shared_env)); !allowed) {
                         log::warn("create_tab: refusing '{}' for tab '{}': {}", url, id, allowed.error().message());
                         return false;
                     }
                     auto service = state->tab_service();
                     if (!service) {
                         // A page may ask before the loop's ready event started the engine.
                         start_browser_engine(*state, ctx.app());
                         // Read again, since the first answer was null; a start that gave no
                         // service ends in the refusal below.
                         service = state->tab_service();
                     }
                     if (!service) {
                         log::warn("create_tab: the browser engine is not running, refusing to create '{}'", id);
                         return false;
                     }
                     // The answer is that of `create_tab`. Position and size come from `rect`, the
                     // scroll offset from `scroll`, and absent scripts become an empty list, so
                     // the service need not tell the two apart.
                     return service->create_tab({.id = std::string(id),
                                                 .url = std::string(url),
                                                 .profile_id = std::move(profile_id),
                                                 .context_id = std::move(context_id),
                                                 .anchor = std::move(anchor),
                                                 .x = rect.x,
                                                 .y = rect.y,
                                                 .width = rect.width,
                                                 .height = rect.height,
                                                 .scroll_x = scroll.x,
                                                 .scroll_y = scroll.y,
                                                 .user_agent = std::move(user_agent),
                                                 .attach_to = std::move(attach_to),
                                                 .scripts = scripts.value_or(std::vector<types::args::TabScript>{})});
                 });
    registry.add(rows::edit_browser_link,
                 [state, shared_env](const CommandContext&, std::string id, std::string new_url) -> CommandResult<void> {
                     // The same check as on creation, or a tab opened on an allowed address could
                     // be led to a refused one. A refusal leaves the tab where it is and still
                     // answers success.
                     if (auto allowed = check_tab_address(new_url, browser_own_origins(*shared_env)); !allowed) {
                         log::warn("navigate_tab: refusing '{}' for tab '{}': {}", new_url, id, allowed.error().message());
                         return {};
                     }
                     if (auto service = state->tab_service()) service->navigate_tab(id, std::move(new_url));
                     return {};
                 });
    registry.add(rows::open_browser_tab, [state](const CommandContext&, std::string id) -> CommandResult<void> {
        if (auto service = state->tab_service()) service->show_tab(id);
        return {};
    });
    registry.add(rows::hide_browser_tab, TabIdCall{state, &TabService::hide_tab});
    registry.add(rows::close_browser_tab, [state](const CommandContext&, std::string id) -> CommandResult<types::args::ScrollPoint> {
        auto service = state->tab_service();
        if (!service) return types::args::ScrollPoint{};
        // A tab without a scroll position and a missing service give the same default point, so
        // the page cannot tell them apart from this answer.
        return service->close_tab(id).scroll_point.value_or(types::args::ScrollPoint{});
    });
    registry.add(rows::close_browser_tabs,
                 [state](const CommandContext&, std::vector<std::string> ids) -> CommandResult<std::vector<CloseBrowserTabResult>> {
                     auto service = state->tab_service();
                     std::vector<CloseBrowserTabResult> out;
                     // One result per id in the order given, so the page can match them by
                     // position. An id listed twice goes to `close_tab` twice and gets two
                     // results: "a", "b", "a" gives three. Without a service each one is
                     // `Missing`, with no scroll point.
                     for (auto& id : ids)
                         out.push_back(service ? service->close_tab(id)
                                               : CloseBrowserTabResult{id, types::events::CloseBrowserTabStatus::Missing, std::nullopt});
                     return out;
                 });
    registry.add(rows::hide_browser_tabs,
                 [state](const CommandContext&, std::vector<std::string> ids) -> CommandResult<std::vector<CloseBrowserTabResult>> {
                     // Read once for the whole list, so the ids are handled by one service even if
                     // it is replaced midway.
                     auto service = state->tab_service();
                     std::vector<CloseBrowserTabResult> out;
                     for (auto& id : ids)
                         out.push_back(service ? service->hide_tab_capture_scroll(id)
                                               : CloseBrowserTabResult{id, types::events::CloseBrowserTabStatus::Missing, std::nullopt});
                     return out;
                 });
    registry.add(rows::set_browser_rect,
                 [state](const CommandContext&, std::string id, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height, std::optional<types::args::BrowserPositionAnchor> anchor) -> CommandResult<void> {
                     // The anchor changes place: last in the command, second for `set_tab_rect`.
                     if (auto service = state->tab_service()) service->set_tab_rect(id, std::move(anchor), x, y, width, height);
                     return {};
                 });
    registry.add(rows::get_browser_link,
                 [state](const CommandContext&, std::string id) -> CommandResult<std::optional<std::string>> {
                     auto service = state->tab_service();
                     return service ? service->tab_url(id) : std::nullopt;
                 });
    registry.add(rows::go_back_page, TabIdCall{state, &TabService::go_back});
    registry.add(rows::go_forward_page, TabIdCall{state, &TabService::go_forward});
    registry.add(rows::reload_page, TabIdCall{state, &TabService::reload});
    registry.add(rows::stop_load_page, TabIdCall{state, &TabService::stop_load});
    registry.add(rows::set_mute_browser, [state](const CommandContext&, std::string id, bool mute) -> CommandResult<void> {
        if (auto service = state->tab_service()) service->set_mute_browser(id, mute);
        return {};
    });
    registry.add(rows::get_tabs_in_memory, [state](const CommandContext&) -> CommandResult<std::vector<std::string>> {
        auto service = state->tab_service();
        return service ? service->tabs_in_memory() : std::vector<std::string>{};
    });
    registry.add(rows::sync_active_context,
                 [state](const CommandContext&, types::args::ActiveContextTransition transition) -> CommandResult<void> {
                     // Kept in the state, not in the service, so the transition is stored while no
                     // engine runs too. The download host's `active_context_id` reads from the
                     // same place.
                     state->active_context()->store(transition);
                     return {};
                 });
}

} // namespace merivane::browser
