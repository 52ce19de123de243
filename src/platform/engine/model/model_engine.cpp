/*
 * Simulates a browser engine in memory, with no rendering, so callers get views, windows, frames
 * and callbacks whose timing they control. ModelEngine hands out reference-counted objects that
 * share one ModelCore, which holds the task queue, a clock that moves only through advance,
 * failure switches and recorded statistics. Navigation, creation and close reports go to the
 * client or delegate as queued callbacks, so nothing arrives until run_until_idle or advance
 * drains the queue on the thread that made the engine. Load ends wait apart from the queue until
 * finish_loads. Misuse such as an off-thread release is recorded as a violation instead of
 * aborting.
 */
#include "platform/engine/model/model_engine.hpp"

#include "platform/engine/plain_objects.hpp"
#include "platform/engine/model/model_services.hpp"
#include "support/thread_checker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace merivane::platform::engine::model {

// Shared by the engine and the objects it makes through shared_ptr, so an object released after
// the engine is gone still has counters and a violation list to write to.
struct ModelCore {
    ModelCore() { main_thread.bind(); }
    ThreadChecker main_thread; // the thread that made the engine

    // due is absolute model time and seq the posting order, which breaks ties between equal due
    // times.
    struct Queued {
        std::int64_t due = 0;
        std::uint64_t seq = 0;
        Task* task = nullptr; // holds the engine's reference
    };
    // Also covers now and next_seq, because tasks may be posted from other threads. It is not
    // recursive: no task may run or be released while it is held.
    mutable std::mutex mutex; // queue, violations, refusals
    std::vector<Queued> queue;
    std::uint64_t next_seq = 0;
    std::int64_t now = 0;
    int refuse_posts = 0;
    std::vector<std::string> violations;
    // Atomic because an object can be destroyed on whichever thread drops its last reference.
    std::atomic<int> live{0};

    // Main-thread state.
    int fail_views = 0;
    int fail_windows = 0;
    std::vector<std::string> failing_profiles;
    bool has_preference_manager = true;
    // The other global managers; the engine answers nothing for one a test removed.
    bool has_password_manager = true, has_extension_manager = true, has_notification_manager = true,
         has_profile_manager = true;
    Ref<ModelPasswordManager> password_manager = make_ref<ModelPasswordManager>();
    Ref<ModelExtensionManager> extension_manager = make_ref<ModelExtensionManager>();
    Ref<ModelNotificationManager> notification_manager = make_ref<ModelNotificationManager>();
    Ref<ModelProfileManager> profile_manager = make_ref<ModelProfileManager>();
    std::map<std::string, ModelSiteSettings> site_settings; // by profile
    std::map<std::string, Error> rejected_prefs;
    bool hold_created = false;
    // Creation reports parked while hold_created is set; deliver_held_reports moves them to the
    // queue.
    std::vector<std::function<void()>> held;
    TeardownOrder order = TeardownOrder::BrowserFirst;
    std::map<std::string, ScriptedPage> pages;
    std::int32_t next_browser_id = 1;
    std::uint64_t next_window_handle = 0x1000;
    ModelEngine::Stats stats;
    std::vector<std::function<void()>> loading; // load ends waiting for finish_loads
    int open_browsers = 0;
    int open_windows = 0;
    // Plain pointers that own nothing. An entry leaves when the close report runs, or at the
    // latest in the browser's destructor.
    std::map<std::int32_t, Browser*> browsers; // live, not closed; main thread
    bool hold_sources = false;
    bool refuse_downloads = false;
    std::vector<Ref<StringVisitor>> held_sources;

    bool on_main() const { return main_thread.on_owner_thread(); }

    void violation(std::string text) {
        std::lock_guard lock(mutex);
        violations.push_back(std::move(text));
    }

    // Posts a caller's task from whichever thread calls. A refused post uses up one refusal and
    // takes no reference, so the task stays entirely the caller's.
    bool enqueue(Task* task, std::int64_t delay) {
        std::lock_guard lock(mutex);
        if (refuse_posts > 0) {
            --refuse_posts;
            ++stats.posts_refused;
            return false;
        }
        task->add_ref();
        // Negative delays count as zero: at now 100, a delay of -5 gives due 100 and a delay of 20
        // gives due 120.
        queue.push_back({now + std::max<std::int64_t>(delay, 0), next_seq++, task});
        return true;
    }

    // An engine callback, queued like a task.
    void callback(std::function<void()> fn);
};

namespace {

// Base of every model object: counts itself and checks its last release.
template <class Base>
class Modeled : public Base {
public:
    explicit Modeled(std::shared_ptr<ModelCore> core, const char* kind) : core_(std::move(core)), kind_(kind) {
        core_->live.fetch_add(1);
    }

protected:
    ~Modeled() override { core_->live.fetch_sub(1); }
    // Records a release on the wrong thread but still deletes, so live stays accurate. The
    // violation must come first, since kind_ and core_ go with the object.
    void last_released() const override {
        if (!core_->on_main()) core_->violation(fmt::format("{} released off the main thread", kind_));
        delete this;
    }
    void over_released() const override { core_->violation(fmt::format("{} released once too often", kind_)); }

public:
    std::shared_ptr<ModelCore> core_;

protected:
    const char* kind_;
};

class CallbackTask final : public Task {
public:
    explicit CallbackTask(std::function<void()> fn) : fn_(std::move(fn)) {}
    // Empties fn_ before the call, so a second execute does nothing and the captured references
    // die as soon as the function returns, not when the task itself is released.
    void execute() override {
        if (auto fn = std::exchange(fn_, nullptr)) fn();
    }

private:
    std::function<void()> fn_;
};

std::string model_pref_text(const PrefValue& v) {
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    return std::to_string(std::get<std::int32_t>(v));
}

// Rejections are looked up by name alone, so one applies to the global manager and to each
// profile. A rejected write leaves the statistics untouched. An accepted one is stored as
// "scope:name": the map keeps the latest value, while preference_order gains an entry for each
// write, repeats included.
Result<> model_set_preference(ModelCore& core, const std::string& scope, std::string_view name, const PrefValue& v) {
    if (auto it = core.rejected_prefs.find(std::string(name)); it != core.rejected_prefs.end()) return fail(it->second);
    const auto key = scope + ":" + std::string(name);
    core.stats.preferences[key] = model_pref_text(v);
    core.stats.preference_order.push_back(key);
    return {};
}

class ModelBrowser;
class ModelWindow;

// Keeps a linear history and turns navigation into client callbacks. closing_ is set before
// client_ is dropped, so a queued callback must test closing_ before it uses client_.
class ModelBrowser final : public Modeled<Browser> {
public:
    ModelBrowser(std::shared_ptr<ModelCore> core, Ref<Client> client, std::string url)
        : Modeled(core, "Browser"), client_(std::move(client)), id_(core->next_browser_id++) {
        // Registered before navigate. The callbacks that load stores hold references to this
        // browser, which keeps its count above zero while construction finishes.
        core_->browsers[id_] = this;
        navigate(std::move(url));
    }
    ~ModelBrowser() override { core_->browsers.erase(id_); }
    std::int32_t identifier() const override { return id_; }
    Ref<BrowserHost> host() override;
    Ref<Frame> main_frame() override;
    bool is_loading() const override { return loading_; }
    bool can_go_back() const override { return index_ > 0; }
    bool can_go_forward() const override { return index_ + 1 < history_.size(); }
    // Going back or forward moves index_ and loads again without changing the entries, so the way
    // forward survives until the next navigate.
    void go_back() override {
        if (can_go_back()) load(history_[--index_]);
    }
    void go_forward() override {
        if (can_go_forward()) load(history_[++index_]);
    }
    void reload() override {
        if (!history_.empty()) load(history_[index_]);
    }
    // Reports nothing itself; a load end still waiting finds loading_ false and stays silent.
    void stop_load() override { loading_ = false; }

    // Drops the forward entries before appending. With history a, b, c and index_ 1, navigating to
    // d leaves a, b, d and index_ 2.
    void navigate(std::string_view url) {
        if (!history_.empty()) history_.resize(index_ + 1);
        history_.emplace_back(url);
        index_ = history_.size() - 1;
        load(std::string(url));
    }
    std::string url() const { return history_.empty() ? std::string() : history_[index_]; }
    void evaluate(std::string_view code) { core_->stats.scripts_run.emplace_back(code); }
    // Answers through the queue with the scripted source for the current URL, or with an empty
    // string if no page was scripted. The text is fixed at the time of the request, so a later
    // script_page does not alter it. While requests are held the visitor is stored unanswered, and
    // shut_down_queue releases it.
    void source(Ref<StringVisitor> visitor) {
        if (core_->hold_sources) {
            core_->held_sources.push_back(std::move(visitor));
            return;
        }
        std::optional<std::string> text = std::string();
        if (auto it = core_->pages.find(url()); it != core_->pages.end()) text = it->second.source;
        core_->callback([visitor = std::move(visitor), text]() mutable {
            if (text) visitor->visit(*text);
            // Drops the visitor inside the callback, so its reference ends on the thread that runs
            // the queue.
            visitor.reset();
        });
    }
    void close_from_host() { close(false); }

    void close(bool by_window);
    bool closing() const { return closing_; }
    // Not owning: the window already holds the view, which leads to the browser, and a counted
    // pointer back would close a cycle. The window clears it on close and on destruction.
    ModelWindow* window = nullptr;
    Ref<Client> client_;
    Ref<RequestContext> context; // the one the browser was made with, maybe nothing
    bool muted = false;

private:
    void load(std::string url);

    std::int32_t id_;
    std::vector<std::string> history_;
    std::size_t index_ = 0;
    bool loading_ = false;
    bool closing_ = false;
};

using ModelHost = ForwardingHost<Modeled<BrowserHost>, ModelBrowser>;
using ModelFrame = ForwardingFrame<Modeled<Frame>, ModelBrowser>;
using ModelView = ForwardingView<Modeled<BrowserView>, ModelBrowser>;

// Owns its delegate until the destroyed report has run, and its view until close.
class ModelWindow final : public PlainWindow<Modeled<Window>> {
public:
    ModelWindow(const std::shared_ptr<ModelCore>& core, Ref<WindowDelegate> delegate, Ref<ModelView> view, Rect bounds)
        : PlainWindow(bounds, core->next_window_handle++, core, "Window"), delegate_(std::move(delegate)),
          view_(std::move(view)) {}
    // Covers a window released without close, whose browser would otherwise keep a dangling
    // pointer.
    ~ModelWindow() override {
        if (view_) view_->browser_->window = nullptr;
    }
    void close() override;
    void activate() override { ++core_->stats.activations; }
    Ref<WindowDelegate> delegate() const { return delegate_; }

private:
    Ref<WindowDelegate> delegate_;
    Ref<ModelView> view_;
};

class ModelRequestContext final : public Modeled<RequestContext> {
public:
    ModelRequestContext(std::shared_ptr<ModelCore> core, std::string profile) : Modeled(std::move(core), "RequestContext"), profile_(std::move(profile)) {}
    Result<> set_preference(std::string_view name, const PrefValue& value) override {
        return model_set_preference(*core_, profile_, name, value);
    }
    std::string profile_id() const override { return profile_; }
    // Contexts for the same profile share one entry, created on first use. std::map does not move
    // its elements, so the pointer stays valid when other profiles are added.
    SiteSettings* site_settings() override { return &core_->site_settings[profile_]; }

private:
    std::string profile_;
};

class ModelPreferenceManager final : public Modeled<PreferenceManager> {
public:
    explicit ModelPreferenceManager(std::shared_ptr<ModelCore> core) : Modeled(std::move(core), "PreferenceManager") {}
    Result<> set_preference(std::string_view name, const PrefValue& value) override {
        return model_set_preference(*core_, "global", name, value);
    }
};

// Stands alone with just a URL: loading replaces the URL without callbacks or statistics, and
// scripts are ignored.
class ModelSubFrame final : public Modeled<Frame> {
public:
    ModelSubFrame(std::shared_ptr<ModelCore> core, std::string url) : Modeled(std::move(core), "Frame"), url_(std::move(url)) {}
    void load_url(std::string_view url) override { url_ = std::string(url); }
    void execute_java_script(std::string_view, std::string_view, int) override {}
    std::string url() const override { return url_; }
    bool is_main() const override { return false; }

private:
    std::string url_;
};

class ModelFullHost final : public ModelHost {
public:
    // The base takes its copy of browser before owner_ moves from it; bases are initialised first,
    // so the move must stay in the member.
    ModelFullHost(Ref<ModelBrowser> browser, std::shared_ptr<ModelCore> core)
        : ModelHost(browser, std::move(core), "BrowserHost"), owner_(std::move(browser)) {}
    // Gives 0 when the browser has no window, including after that window closed.
    std::uint64_t window_handle() const override { return owner_->window ? owner_->window->window_handle() : 0; }
    void set_focus(bool) override { ++core_->stats.focus_requests; }
    Ref<RequestContext> request_context() override { return owner_->context; }
    bool start_download(std::string_view url) override {
        if (core_->refuse_downloads) return false;
        core_->stats.downloads_started.emplace_back(url);
        return true;
    }

private:
    Ref<ModelBrowser> owner_;
};

Ref<BrowserHost> ModelBrowser::host() { return Ref<BrowserHost>(new ModelFullHost(Ref<ModelBrowser>(this), core_)); }

// Makes a new frame object on each call, and gives an empty reference once closing has begun, even
// before the close report runs.
Ref<Frame> ModelBrowser::main_frame() {
    if (closing_) return {};
    return Ref<Frame>(new ModelFrame(Ref<ModelBrowser>(this), core_, "Frame"));
}

// Splits a load in two: the address change is queued at once, the end is parked in loading. Both
// capture a reference, so the browser outlives them.
void ModelBrowser::load(std::string url) {
    core_->stats.loaded_urls.push_back(url);
    loading_ = true;
    Ref<ModelBrowser> self(this);
    core_->callback([self, url] {
        if (!self->closing_) self->client_->on_address_change(Ref<Browser>(self), self->main_frame(), url);
    });
    auto end = [self, url, core = core_.get()] {
        // A browser that began closing or was stopped in the meantime reports no end.
        if (self->closing_ || !self->loading_) return;
        self->loading_ = false;
        // Pages without a script count as loaded with 200. The lookup happens when the end runs,
        // so script_page can still set the status after navigation started.
        int status = 200;
        if (auto it = core->pages.find(url); it != core->pages.end()) status = it->second.http_status;
        self->client_->on_load_end(Ref<Browser>(self), self->main_frame(), status);
        self->client_->on_loading_state_change(Ref<Browser>(self), false, self->can_go_back(), self->can_go_forward());
    };
    core_->loading.push_back(end);
}

// Starts closing once; later calls return at the guard. by_window is true when the window is
// already going down, which keeps the two close methods from calling each other in turn.
void ModelBrowser::close(bool by_window) {
    if (closing_) return;
    // Set before window->close() below, because ModelWindow::close reads closing() to decide
    // whether it must queue the browser's report itself.
    closing_ = true;
    if (!by_window && window && core_->order == TeardownOrder::WindowFirst && !window->is_closed()) {
        window->close(); // reports the window first; its browser report follows
        return;
    }
    Ref<ModelBrowser> self(this);
    core_->callback([self] {
        // Until this runs the browser can still be found by id and counts as open. The client is
        // dropped last, after its final report.
        self->core_->browsers.erase(self->identifier());
        self->client_->on_before_close(Ref<Browser>(self));
        --self->core_->open_browsers;
        self->client_.reset();
    });
}

// Queues the window's report first, then deals with the browser, so on_window_destroyed precedes
// an on_before_close queued from here. A second close stops at mark_closed.
void ModelWindow::close() {
    if (!mark_closed()) return;
    Ref<ModelWindow> self(this);
    core_->callback([self] {
        self->delegate_->on_window_destroyed(Ref<Window>(self));
        --self->core_->open_windows;
        self->delegate_.reset();
    });
    if (view_) {
        auto browser = view_->browser_;
        // Cleared before the browser closes, so ModelBrowser::close cannot come back to this
        // window.
        browser->window = nullptr;
        // A browser whose window goes is destroyed with it.
        if (!browser->closing()) browser->close(true);
        else if (core_->order == TeardownOrder::WindowFirst) {
            // Reached when ModelBrowser::close handed over under WindowFirst: it returned without
            // queuing a report, so this one takes its place. Under BrowserFirst a closing browser
            // has queued its own, and a second would lower open_browsers twice.
            core_->callback([browser] {
                browser->core_->browsers.erase(browser->identifier());
                browser->client_->on_before_close(Ref<Browser>(browser));
                --browser->core_->open_browsers;
                browser->client_.reset();
            });
        }
        view_.reset();
    }
}

} // namespace

// Skips the refuse_posts check, so refusals hit only tasks posted through the engine's interface.
// The task is due at the current time and runs after those already queued for that time.
void ModelCore::callback(std::function<void()> fn) {
    auto* task = new CallbackTask(std::move(fn));
    std::lock_guard lock(mutex);
    task->add_ref();
    queue.push_back({now, next_seq++, task});
}

ModelEngine::ModelEngine() : core_(std::make_shared<ModelCore>()) {}

// Queued callbacks hold objects that hold the core, which holds the queue; emptying it here breaks
// that cycle so the core can be freed.
ModelEngine::~ModelEngine() { shut_down_queue(); }

bool ModelEngine::currently_on_main() const { return core_->on_main(); }
bool ModelEngine::post_task(Task* task) { return core_->enqueue(task, 0); }
bool ModelEngine::post_delayed_task(Task* task, std::int64_t delay_ms) { return core_->enqueue(task, delay_ms); }

// Answers through the queue, never within the call. A failing profile yields an empty reference
// and is not counted as created.
void ModelEngine::create_request_context(const RequestContextSettings& settings,
                                         std::function<void(Ref<RequestContext>)> ready) {
    const bool failing = std::ranges::find(core_->failing_profiles, settings.profile_id) != core_->failing_profiles.end();
    Ref<RequestContext> context;
    if (!failing) {
        context = Ref<RequestContext>(new ModelRequestContext(core_, settings.profile_id));
        ++core_->stats.request_contexts_created;
    }
    core_->callback([ready = std::move(ready), context]() mutable { ready(std::move(context)); });
}

// Returns the view at once, while its creation report comes later. A forced failure uses up one
// count and gives an empty reference before anything is made or counted.
Ref<BrowserView> ModelEngine::create_browser_view(Ref<Client> client, std::string_view url, const BrowserSettings&,
                                                  Ref<RequestContext> context) {
    if (core_->fail_views > 0) {
        --core_->fail_views;
        return {};
    }
    ++core_->stats.browser_views_created;
    ++core_->open_browsers;
    // The constructor queues the address change, so that callback runs ahead of the creation
    // report queued below.
    Ref<ModelBrowser> browser(new ModelBrowser(core_, client, std::string(url)));
    browser->context = std::move(context);
    Ref<ModelView> view(new ModelView(browser, core_, "BrowserView"));
    auto report = [view, browser] {
        view->created_ = true;
        // A browser closed before this report runs gets no on_after_created, though its view is
        // still marked created.
        if (!browser->closing()) browser->client_->on_after_created(Ref<Browser>(browser));
    };
    if (core_->hold_created) core_->held.push_back(report);
    else core_->callback(report);
    return Ref<BrowserView>(view);
}

// Calls on_window_created before returning, unlike the queued creation report of a browser.
Ref<Window> ModelEngine::create_top_level_window(Ref<WindowDelegate> delegate, Ref<BrowserView> view, Rect bounds) {
    if (core_->fail_windows > 0) {
        --core_->fail_windows;
        return {};
    }
    ++core_->stats.windows_created;
    ++core_->open_windows;
    // The cast is unchecked: view must be empty or come from this engine.
    Ref<ModelView> model_view(static_cast<ModelView*>(view.get()));
    Ref<ModelWindow> window(new ModelWindow(core_, std::move(delegate), model_view, bounds));
    // Linked before the delegate is told, so the host already returns the window's handle inside
    // on_window_created.
    if (model_view) model_view->browser_->window = window.get();
    if (auto d = window->delegate()) d->on_window_created(Ref<Window>(window));
    return Ref<Window>(window);
}

// Makes a new object per call, whereas the other global managers are single objects kept in the
// core.
Ref<PreferenceManager> ModelEngine::global_preference_manager() {
    if (!core_->has_preference_manager) return {};
    return Ref<PreferenceManager>(new ModelPreferenceManager(core_));
}
Ref<PasswordManager> ModelEngine::global_password_manager() {
    return core_->has_password_manager ? Ref<PasswordManager>(core_->password_manager) : nullptr;
}
Ref<ExtensionManager> ModelEngine::global_extension_manager() {
    return core_->has_extension_manager ? Ref<ExtensionManager>(core_->extension_manager) : nullptr;
}
Ref<NotificationManager> ModelEngine::global_notification_manager() {
    return core_->has_notification_manager ? Ref<NotificationManager>(core_->notification_manager) : nullptr;
}
Ref<ProfileManager> ModelEngine::global_profile_manager() {
    return core_->has_profile_manager ? Ref<ProfileManager>(core_->profile_manager) : nullptr;
}

// These accessors ignore the has_ flags, so a manager's state can still be reached after
// remove_manager hid it from the global getters.
ModelPasswordManager& ModelEngine::password_manager() const { return *core_->password_manager; }
ModelExtensionManager& ModelEngine::extension_manager() const { return *core_->extension_manager; }
ModelNotificationManager& ModelEngine::notification_manager() const { return *core_->notification_manager; }
ModelProfileManager& ModelEngine::profile_manager() const { return *core_->profile_manager; }
ModelSiteSettings& ModelEngine::site_settings(const std::string& profile_id) const {
    return core_->site_settings[profile_id];
}

// Runs due tasks until none is left and returns how many ran. Tasks posted meanwhile run in the
// same call if they are due.
int ModelEngine::run_until_idle() {
    if (!core_->on_main()) {
        core_->violation("run_until_idle called off the main thread");
        return 0;
    }
    int ran = 0;
    for (;;) {
        Task* task = nullptr;
        {
            std::lock_guard lock(core_->mutex);
            // Picks the earliest due time, then the lowest seq. At now 10, with (due 10, seq 3),
            // (due 5, seq 4) and (due 12, seq 1), seq 4 runs, then seq 3; seq 1 waits for the
            // clock to reach 12.
            auto best = core_->queue.end();
            for (auto it = core_->queue.begin(); it != core_->queue.end(); ++it)
                if (it->due <= core_->now && (best == core_->queue.end() || it->due < best->due ||
                                              (it->due == best->due && it->seq < best->seq)))
                    best = it;
            if (best == core_->queue.end()) break;
            task = best->task;
            core_->queue.erase(best);
        }
        // Runs and releases without the lock, since a task may post more work and a release may
        // record a violation, and both take the mutex.
        task->execute();
        task->release();
        ++ran;
    }
    return ran;
}

// Moves the clock in one jump before running anything. From 0, advance(100) runs a task due at 50
// with now already 100; if it posts with delay 10, that one is due at 110 and stays pending.
int ModelEngine::advance(std::int64_t ms) {
    {
        std::lock_guard lock(core_->mutex);
        core_->now += ms;
    }
    return run_until_idle();
}

std::int64_t ModelEngine::now_ms() const {
    std::lock_guard lock(core_->mutex);
    return core_->now;
}

// Includes tasks whose time has not come, so it can be above zero right after run_until_idle.
std::size_t ModelEngine::pending_tasks() const {
    std::lock_guard lock(core_->mutex);
    return core_->queue.size();
}

// Answers held requests with false, then drops the remaining work without running it. The answers
// come first, so what they post is dropped too.
void ModelEngine::shut_down_queue() {
    for (auto& answer : std::exchange(held_script_answers, {})) answer(false);
    for (auto& answer : std::exchange(held_captures, {})) answer(false);
    core_->profile_manager->answer_held(false);
    std::vector<ModelCore::Queued> dropped;
    {
        std::lock_guard lock(core_->mutex);
        // Swapped out under the lock and released outside it, because destroying a task can
        // release engine objects that record violations under the same mutex.
        dropped.swap(core_->queue);
    }
    for (auto& q : dropped) q.task->release();
    core_->held.clear();
    core_->loading.clear();
    core_->held_sources.clear();
}

void ModelEngine::refuse_posts(int count) {
    std::lock_guard lock(core_->mutex);
    core_->refuse_posts = count;
}
void ModelEngine::fail_browser_views(int count) { core_->fail_views = count; }
void ModelEngine::fail_windows(int count) { core_->fail_windows = count; }
// Stays in force for the profile, unlike the view and window failures, which count down.
void ModelEngine::fail_request_context(std::string profile_id) { core_->failing_profiles.push_back(std::move(profile_id)); }
void ModelEngine::remove_preference_manager() { remove_manager(Manager::Preference); }
// A call from the wrong thread is recorded and still takes effect.
void ModelEngine::remove_manager(Manager which) {
    if (!core_->on_main()) core_->violation("remove_manager called off the main thread");
    switch (which) {
    case Manager::Preference: core_->has_preference_manager = false; break;
    case Manager::Password: core_->has_password_manager = false; break;
    case Manager::Extension: core_->has_extension_manager = false; break;
    case Manager::Notification: core_->has_notification_manager = false; break;
    case Manager::Profile: core_->has_profile_manager = false; break;
    }
}
void ModelEngine::reject_preference(std::string name, Error error) {
    core_->rejected_prefs[std::move(name)] = std::move(error);
}
// Turning the hold off affects only later views; reports already held still need
// deliver_held_reports.
void ModelEngine::hold_created_reports(bool hold) { core_->hold_created = hold; }
// Only queues the reports; they reach clients at the next run.
void ModelEngine::deliver_held_reports() {
    for (auto& report : std::exchange(core_->held, {})) core_->callback(std::move(report));
}
void ModelEngine::set_teardown_order(TeardownOrder order) { core_->order = order; }
void ModelEngine::hold_source_requests(bool hold) { core_->hold_sources = hold; }
void ModelEngine::refuse_downloads(bool refuse) { core_->refuse_downloads = refuse; }
void ModelEngine::script_page(std::string url, ScriptedPage page) { core_->pages[std::move(url)] = std::move(page); }
// Queues the waiting ends and runs the queue. The list is taken out first, so loads started by
// these callbacks wait for the next call.
void ModelEngine::finish_loads() {
    for (auto& end : std::exchange(core_->loading, {})) core_->callback(std::move(end));
    run_until_idle();
}

// Still finds a browser that is closing, until its close report has run.
Ref<Browser> ModelEngine::find_browser(std::int32_t id) const {
    auto it = core_->browsers.find(id);
    if (it == core_->browsers.end()) return {};
    return Ref<Browser>(it->second);
}

Ref<Client> ModelEngine::client_of(std::int32_t id) const {
    auto it = core_->browsers.find(id);
    if (it == core_->browsers.end()) return {};
    return static_cast<ModelBrowser*>(it->second)->client_;
}

Ref<Frame> ModelEngine::sub_frame(std::int32_t, std::string url) {
    return Ref<Frame>(new ModelSubFrame(core_, std::move(url)));
}

// Opens a popup that shares the opener's client and returns its id, or nothing if the opener is
// unknown or the client declines. The client can decline twice: before the browser exists, and
// when offered its view.
std::optional<std::int32_t> ModelEngine::open_popup(std::int32_t opener_id, std::string url, int disposition) {
    auto opener = find_browser(opener_id);
    auto client = client_of(opener_id);
    if (!opener || !client) return std::nullopt;
    BrowserSettings settings;
    // True means the client blocks the popup; nothing has been created or counted by then.
    if (client->on_before_popup(opener, opener->main_frame(), url, disposition, settings)) return std::nullopt;
    core_->stats.popup_settings.push_back(settings);
    ++core_->open_browsers;
    Ref<ModelBrowser> browser(new ModelBrowser(core_, client, url));
    Ref<ModelView> view(new ModelView(browser, core_, "BrowserView"));
    const auto id = browser->identifier();
    view->created_ = true;
    if (!client->on_popup_browser_view_created(opener, Ref<BrowserView>(view))) {
        // The browser exists by now, so refusing the view closes it the normal way:
        // on_before_close is still queued and open_browsers drops when that runs.
        browser->close(false);
        return std::nullopt;
    }
    // Goes straight to the queue, so hold_created_reports does not delay popups.
    core_->callback([browser] {
        if (!browser->closing()) browser->client_->on_after_created(Ref<Browser>(browser));
    });
    return id;
}

// Acts like a page closing itself. Unknown ids are ignored, and a browser without an open window
// closes directly.
void ModelEngine::close_from_page(std::int32_t browser_id) {
    auto it = core_->browsers.find(browser_id);
    if (it == core_->browsers.end()) return;
    Ref<ModelBrowser> browser(static_cast<ModelBrowser*>(it->second));
    if (browser->window && !browser->window->is_closed()) {
        // The engine asks the window first; a window that may close takes its browser along.
        Ref<ModelWindow> window(browser->window);
        // A window without a delegate closes unasked; if can_close refuses, window and browser
        // both stay open.
        if (auto d = window->delegate(); !d || d->can_close(Ref<Window>(window))) window->close();
        return;
    }
    browser->close(false);
}

const ModelEngine::Stats& ModelEngine::stats() const { return core_->stats; }
std::vector<std::string> ModelEngine::violations() const {
    std::lock_guard lock(core_->mutex);
    return core_->violations;
}
int ModelEngine::live_objects() const { return core_->live.load(); }
// Falls when the close report runs, not when close is called, so a closing browser still counts;
// open_windows works the same way.
int ModelEngine::open_browsers() const { return core_->open_browsers; }
int ModelEngine::open_windows() const { return core_->open_windows; }

} // namespace merivane::platform::engine::model
