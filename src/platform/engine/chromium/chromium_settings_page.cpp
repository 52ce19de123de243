/*
 * Runs scripts one at a time in a hidden page that is opened on demand and closed again after an
 * idle time. A request joins a queue; the first one makes a blank target, waits for its session,
 * navigates it and then starts the queue, and a finished run starts the next or sets the idle
 * timer. These steps share the state, the busy flag and the queue, and are meant for one thread.
 * Replies hold weak pointers, so one that outlives the object does not touch it.
 */
#include "platform/engine/chromium/chromium_settings_page.hpp"

#include <fmt/format.h>

#include "support/log.hpp"

namespace merivane::platform::engine::chromium {

// An empty result means success, and callers test for that. A refused command is looked at before
// a script error; of the latter, `Error: no page` followed by a stack is cut to `Error: no page`.
std::string devtools_failure(const Json& result, const Json* error) {
    if (error) return error->is_object() ? error->value("message", "the engine refused the call") : "the engine refused the call";
    if (!result.contains("exceptionDetails")) return {};
    const auto& details = result["exceptionDetails"];
    if (details.contains("exception") && details["exception"].is_object()) {
        const auto& exception = details["exception"];
        // The first line: "Error: <message>", without the stack.
        auto text = exception.value("description", "");
        if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
        if (!text.empty()) return text;
    }
    return details.value("text", "the evaluation threw");
}

SettingsPage::SettingsPage(std::weak_ptr<ChromiumProcess> process, std::string url, std::string api, std::int64_t idle_ms)
    : process_(std::move(process)), url_(std::move(url)), api_(std::move(api)), idle_ms_(idle_ms) {}

SettingsPage::~SettingsPage() {
    if (state_ == State::Closed || target_.empty()) return;
    if (auto p = process_.lock()) p->send("Target.closeTarget", {{"targetId", target_}}, "");
}

void SettingsPage::evaluate(std::string expression, Done done) {
    main_thread_.assert_on_owner_or_bind("SettingsPage::evaluate");
    // Outdates the idle timers already set, so none of them closes the page under this request.
    ++generation_;
    queue_.push_back({std::move(expression), std::move(done)});
    if (state_ == State::Closed) return open();
    if (state_ == State::Open) run_next();
}

void SettingsPage::open() {
    auto p = process_.lock();
    if (!p || p->ended) return fail_all("the browser process has ended");
    // Set before the command goes out: a request that arrives meanwhile finds Opening and just
    // queues, so no second page is made.
    state_ = State::Opening;
    std::weak_ptr<SettingsPage> weak = weak_from_this();
    // Made on about:blank and held by auto-attach: the page has its session before it loads.
    p->send("Target.createTarget", {{"url", "about:blank"}}, "", [weak](const Json& r, const Json* error) {
        auto self = weak.lock();
        if (!self) return;
        if (error || !r.contains("targetId") || !r["targetId"].is_string())
            return self->fail_all("the settings page was not made: " + devtools_failure(r, error));
        auto target = r["targetId"].get<std::string>();
        auto p = self->process_.lock();
        if (!p) return self->fail_all("the browser process has ended");
        p->claim_session(target, [weak, target](std::string session) {
            if (auto self = weak.lock()) self->opened(target, std::move(session));
        });
    });
}

void SettingsPage::opened(std::string target, std::string session) {
    auto p = process_.lock();
    if (session.empty() || !p) return fail_all("the settings page was not attached");
    target_ = std::move(target);
    session_ = std::move(session);
    p->send("Runtime.runIfWaitingForDebugger", Json::object(), session_);
    std::weak_ptr<SettingsPage> weak = weak_from_this();
    p->send("Page.navigate", {{"url", url_}}, session_, [weak](const Json& r, const Json* error) {
        auto self = weak.lock();
        if (!self || self->state_ != State::Opening) return;
        // DevTools can answer a failed load as a successful command with an `errorText`, so both
        // are checked.
        if (error || r.contains("errorText")) {
            const auto why = error ? devtools_failure(r, error) : r.value("errorText", "");
            self->close();
            return self->fail_all("the settings page did not load: " + why);
        }
        self->state_ = State::Open;
        self->run_next();
    });
}

void SettingsPage::run_next() {
    if (busy_) return;
    if (queue_.empty()) return arm_idle();
    // Reached when a run has closed a lost page while more requests wait.
    if (state_ == State::Closed) return open();
    if (state_ != State::Open) return;
    busy_ = true;
    auto next = std::move(queue_.front());
    queue_.pop_front();
    run(std::move(next), 1);
}

void SettingsPage::run(Pending pending, int tries) {
    auto p = process_.lock();
    if (!p || p->ended) {
        busy_ = false;
        pending.done(fail("the browser process has ended"));
        return fail_all("the browser process has ended");
    }
    // Waits for the page's API: the document that answers may still be the blank one.
    const auto wrapped = fmt::format(
        "(async () => {{ const until = Date.now() + {};"
        " while (!(() => {{ try {{ return {}; }} catch (e) {{ return false; }} }})()) {{"
        " if (Date.now() > until) throw new Error('the page has no such API');"
        " await new Promise(r => setTimeout(r, 25)); }}"
        " return await ({}); }})()",
        kReadyWaitMs, api_, pending.expression);
    std::weak_ptr<SettingsPage> weak = weak_from_this();
    // The script text is already built, so `pending` can move into the callback, which is mutable
    // in order to pass it on to a retry.
    p->send("Runtime.evaluate", {{"expression", wrapped}, {"awaitPromise", true}, {"returnByValue", true}}, session_,
            [weak, pending = std::move(pending), tries](const Json& r, const Json* error) mutable {
                auto self = weak.lock();
                if (!self) return pending.done(fail("the settings page has gone"));
                const auto why = devtools_failure(r, error);
                // A navigation replaced the document the evaluation ran in: it is tried again.
                if (!why.empty() && tries < kEvaluateTries && self->state_ == State::Open &&
                    (why.find("context") != std::string::npos || why.find("navigat") != std::string::npos))
                    return self->run(std::move(pending), tries + 1);
                // Cleared before `done` runs: a callback that calls evaluate() can then start its
                // run at once, and run_next() below finds the page busy and returns.
                self->busy_ = false;
                // The page went under it (closed, crashed): the next evaluation opens another.
                if (!why.empty() && why.find("ession") != std::string::npos) self->close();
                if (!why.empty()) pending.done(fail(why));
                else pending.done(r.contains("result") && r["result"].contains("value") ? r["result"]["value"] : Json());
                self->run_next();
            });
}

void SettingsPage::fail_all(const std::string& why) {
    if (state_ == State::Opening) state_ = State::Closed;
    // The queue is emptied before the callbacks run, so a request made from one of them joins the
    // new queue and is not failed with the old.
    auto waiting = std::exchange(queue_, {});
    for (auto& pending : waiting) pending.done(fail(why));
}

// Timers are not cancelled but compared: one set at generation 7 does nothing once a request has
// made it 8.
void SettingsPage::arm_idle() {
    auto p = process_.lock();
    if (!p || state_ != State::Open) return;
    std::weak_ptr<SettingsPage> weak = weak_from_this();
    p->impl_post_delayed(
        [weak, generation = generation_] {
            auto self = weak.lock();
            if (self && self->generation_ == generation && !self->busy_ && self->queue_.empty()) self->close();
        },
        idle_ms_);
}

// Forgets the target before sending, so that a second close or the destructor does not ask for it
// again. An empty target means there is no page to close.
void SettingsPage::close() {
    state_ = State::Closed;
    auto target = std::exchange(target_, {});
    session_.clear();
    if (target.empty()) return;
    if (auto p = process_.lock()) p->send("Target.closeTarget", {{"targetId", target}}, "");
}

} // namespace merivane::platform::engine::chromium
