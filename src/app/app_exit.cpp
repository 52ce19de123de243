#include "app/app_exit.hpp"

#include <pthread.h>

#include <condition_variable>
#include <future>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include <spdlog/spdlog.h>

#include "app/directories.hpp"
#include "app/shell_install.hpp"
#include "commands/event_emitter.hpp"
#include "commands/install.hpp"
#include "monitoring/monitor.hpp"
#include "support/panic.hpp"
#include "support/task_threads.hpp"
#include "plugins/window/do_not_disturb/controller.hpp"
#include "plugins/window/persisted_state.hpp"
#include "updater/updater.hpp"
#include "plugins/notifications/system_toast.hpp"
#include "support/log.hpp"

namespace merivane::app {
namespace {

using Clock = std::chrono::steady_clock;

void not_in_build(std::string_view what) { log::info("[app_exit] {} is not available in this build", what); }

// A one-slot channel for one bool. The sender's destruction disconnects it.
struct PrepareChannel {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<bool> value;
    bool disconnected = false;
};

class PrepareSender {
public:
    explicit PrepareSender(std::shared_ptr<PrepareChannel> channel) : channel_(std::move(channel)) {}
    ~PrepareSender() {
        std::lock_guard lock(channel_->mutex);
        channel_->disconnected = true;
        channel_->cv.notify_all();
    }
    void send(bool value) {
        std::lock_guard lock(channel_->mutex);
        if (!channel_->value) channel_->value = value;
        channel_->cv.notify_all();
    }

private:
    std::shared_ptr<PrepareChannel> channel_;
};

enum class Received { Value, TimedOut, Disconnected };

std::pair<Received, bool> receive(PrepareChannel& channel, std::chrono::milliseconds timeout) {
    std::unique_lock lock(channel.mutex);
    bool ready = channel.cv.wait_for(lock, timeout, [&] { return channel.value.has_value() || channel.disconnected; });
    if (channel.value) return {Received::Value, *channel.value};
    return {ready ? Received::Disconnected : Received::TimedOut, false};
}

using Stage = types::events::AppExitPrepareStage;
constexpr Stage stage_save = Stage::Save, stage_close = Stage::Close, stage_cancel = Stage::Cancel;

ExitEvent prepare_event(std::uint64_t request_id, Stage stage) {
    return types::events::AppExitPrepareRequested{{request_id, stage}};
}

std::chrono::milliseconds until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

} // namespace

std::string_view exit_phase_debug_name(ExitPhase phase) {
    static constexpr std::string_view names[] = {"Idle", "Confirming", "Preparing", "Draining", "Ready"};
    return names[static_cast<int>(phase)];
}

std::string_view exit_phase_crash_key(ExitPhase phase) {
    static constexpr std::string_view names[] = {"idle", "confirming", "preparing", "draining", "ready"};
    return names[static_cast<int>(phase)];
}

struct ExitSequence::State {
    struct Pending {
        std::uint64_t request_id;
        std::unique_ptr<PrepareSender> sender;
    };
    struct Deferred {
        int exit_code;
        bool confirm;
        std::string_view source;
    };

    mutable std::mutex mutex;
    ExitPhase phase = ExitPhase::Idle;
    bool for_update = false;
    bool orderly = false;
    std::uint64_t counter = 0;
    std::optional<Pending> pending;
    std::optional<int> exit_code;
    std::optional<Deferred> deferred;

    mutable std::condition_variable threads_cv;
    int threads_running = 0;
    // The sequence's threads ("app-exit" and its rclone stop), joined by join_threads(); once it
    // ran, no thread starts.
    std::vector<std::jthread> threads;
    bool threads_closed = false;
    // The desktop's calls (the do-not-disturb restore, the toasts' withdrawal), waited for within
    // the exit's deadline and let go of by join_threads().
    TaskThreads desktop_calls;

    // Under the lock. Throws as a failed thread start does once the threads were joined.
    void start(std::function<void()> body) {
        refuse_when_closed();
        threads.emplace_back(std::move(body));
    }
    // Under the lock. Runs `body`, a call to the desktop that a hung session may hold without
    // bound, on a thread of `desktop_calls`: the body owns all it uses, whoever waits for the
    // returned future (ready once the body ran) does so with a bound of its own, and the stop lets
    // go of it at once.
    std::shared_future<void> start_desktop_call(std::function<void()> body, const char* name) {
        refuse_when_closed();
        auto done = std::make_shared<std::promise<void>>();
        std::shared_future<void> finished = done->get_future().share();
        if (!desktop_calls.run([body = std::move(body), done] {
                body();
                done->set_value();
            }, name))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread could start");
        return finished;
    }
    void refuse_when_closed() const {
        if (threads_closed)
            throw std::system_error(std::make_error_code(std::errc::operation_canceled), "the exit sequence has stopped");
    }
};

Result<std::shared_ptr<ExitSequence>> ExitSequence::create(ExitServices services, ExitTimings timings) {
    if (auto missing = unset_member(std::as_const(services)))
        return fail(fmt::format("the exit services are given without their member {}", *missing));
    return std::shared_ptr<ExitSequence>(new ExitSequence(std::move(services), timings));
}

ExitSequence::ExitSequence(ExitServices services, ExitTimings timings)
    : services_(std::move(services)), timings_(timings), state_(std::make_unique<State>()) {}

ExitSequence::~ExitSequence() { join_threads(); }

void ExitSequence::join_threads() {
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(state_->mutex);
        state_->threads_closed = true;
        threads.swap(state_->threads);
    }
    for (auto& thread : threads) {
        // The threads hold no reference to the sequence, and the application's stop joins them
        // while it still holds the sequence: no owner lets go on one of them.
        if (thread.get_id() == std::this_thread::get_id()) panic("the exit sequence was stopped on its own thread");
        if (thread.joinable()) thread.join();
    }
    // The exit waited for them until its deadline already.
    if (!state_->desktop_calls.stop_until(Clock::now()))
        log::debug("[app_exit] a call to the desktop is still running; it ends with the process");
}

void ExitSequence::set_crash_phase(ExitPhase phase) {
    services_.set_crash_phase(exit_phase_crash_key(phase));
}

void ExitSequence::request_app_exit(bool skip_confirm, int exit_code, std::string_view source) {
    if (skip_confirm) {
        begin_app_exit(exit_code, source, false);
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        auto phase = state_->phase;
        if (phase >= ExitPhase::Preparing) {
            if (phase == ExitPhase::Preparing && state_->for_update) {
                if (!(state_->deferred && !state_->deferred->confirm)) state_->deferred = State::Deferred{0, true, source};
                return;
            }
            log::warn("[app_exit] exit already in progress ({}); ignoring: {}", exit_phase_debug_name(phase), source);
            return;
        }
        set_crash_phase(ExitPhase::Confirming);
        state_->phase = ExitPhase::Confirming;
    }
    log::info("[app_exit] asking frontend to confirm exit: {}", source);
    Result<> emitted = services_.emit(types::events::AppExitConfirmRequested{});
    if (!emitted) {
        log::error("[app_exit] failed to ask for confirmation: {}; exiting without dialog", emitted.error());
        begin_app_exit(0, source, false);
    }
}

void ExitSequence::confirm_app_exit(bool confirmed) {
    if (confirmed) {
        begin_app_exit(0, exit_source::frontend_confirmed, false);
        return;
    }
    std::lock_guard lock(state_->mutex);
    if (state_->phase != ExitPhase::Confirming) return;
    log::info("[app_exit] exit cancelled by user");
    set_crash_phase(ExitPhase::Idle);
    state_->phase = ExitPhase::Idle;
}

void ExitSequence::confirm_app_exit_prepared(std::uint64_t request_id, bool succeeded) {
    std::unique_ptr<PrepareSender> sender;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->pending) return;
        if (state_->pending->request_id != request_id) {
            log::warn("[app_exit] ignoring prepare ack for stale request: got={}, pending={}", request_id,
                         state_->pending->request_id);
            return;
        }
        sender = std::move(state_->pending->sender);
        state_->pending.reset();
    }
    sender->send(succeeded);
}

bool ExitSequence::begin_app_exit(int exit_code, std::string_view source, bool for_update) {
    std::uint64_t request_id;
    auto channel = std::make_shared<PrepareChannel>();
    {
        std::unique_lock lock(state_->mutex);
        auto phase = state_->phase;
        if (!for_update) {
            if (phase >= ExitPhase::Preparing && state_->for_update) {
                if (!(state_->deferred && !state_->deferred->confirm))
                    state_->deferred = State::Deferred{exit_code, false, source};
                return false;
            }
            if (phase == ExitPhase::Preparing || phase == ExitPhase::Draining) {
                log::warn("[app_exit] shutdown already started; ignoring duplicate request: {}", source);
                return false;
            }
            if (phase == ExitPhase::Ready) {
                log::warn("[app_exit] already ready to exit; requesting exit again: {}", source);
                lock.unlock();
                request_event_loop_exit(exit_code);
                return false;
            }
        } else if (phase != ExitPhase::Idle) {
            return false;
        }
        set_crash_phase(ExitPhase::Preparing);
        state_->phase = ExitPhase::Preparing;
        state_->for_update = for_update;
        state_->orderly = false;
        state_->deferred.reset();
        if (state_->counter != std::numeric_limits<std::uint64_t>::max()) ++state_->counter;
        request_id = state_->counter;
        state_->pending = State::Pending{request_id, std::make_unique<PrepareSender>(channel)};
        ++state_->threads_running;
    }
    log::info("[app_exit] shutdown started: {}", source);
    try {
        std::lock_guard lock(state_->mutex);
        // Owned by the sequence, which joins it: the thread holds no reference to it.
        state_->start([this, request_id, channel, exit_code, for_update] {
            pthread_setname_np(pthread_self(), "app-exit");
            run_exit_thread(request_id, channel, exit_code, for_update);
            std::lock_guard lock(state_->mutex);
            --state_->threads_running;
            state_->threads_cv.notify_all();
        });
    } catch (const std::system_error& e) {
        {
            std::lock_guard lock(state_->mutex);
            --state_->threads_running;
        }
        if (for_update) {
            cancel_update_exit(request_id);
            log::error("[app_exit] failed to spawn exit thread: {}; update cancelled", e.what());
            return false;
        }
        log::error("[app_exit] failed to spawn exit thread: {}; exiting without prepare", e.what());
        if (auto stopped = services_.stop_rclone(); !stopped)
            log::error("[app_exit] failed to stop rclone: {}", stopped.error());
        {
            std::lock_guard lock(state_->mutex);
            set_crash_phase(ExitPhase::Ready);
            state_->phase = ExitPhase::Ready;
            state_->pending.reset();
        }
        request_event_loop_exit(exit_code);
        return true;
    }
    return true;
}

// The whole shutdown, on its own thread so that the main loop keeps serving the pages while they
// save. The order matters: the drains that need nobody (rclone, do-not-disturb) start first; the
// pages save while their browsers still run, and the browsers close only after that; the event
// loop ends last, once every drain has answered or the deadline passed. A step that fails lowers
// the orderly flag (which the updater reads) instead of stopping the exit.
void ExitSequence::run_exit_thread(std::uint64_t request_id, std::shared_ptr<void> channel_ptr, int exit_code,
                                   bool for_update) {
    auto channel = std::static_pointer_cast<PrepareChannel>(channel_ptr);
    auto deadline = Clock::now() + timings_.deadline;

    struct Drains {
        std::function<bool(Clock::time_point)> dnd_wait;
        std::shared_ptr<std::promise<bool>> rclone_done;
        std::future<bool> rclone_result;
    };
    // The drains need nothing from the pages, so they run while the pages save.
    auto start_exit_drains = [this] {
        Drains drains;
        services_.mark_rclone_shutting_down();
        if (auto restore = services_.restore_do_not_disturb()) {
            try {
                // The restore writes through the desktop's settings store, which a hung session
                // holds for as long as its bus lets it: the exit waits for it only until the
                // deadline, and the stop lets go of it, so it ends with the process when it is
                // late. The job holds its controller.
                std::lock_guard lock(state_->mutex);
                std::shared_future<void> finished = state_->start_desktop_call(std::move(restore), "dnd-restore");
                drains.dnd_wait = [finished](Clock::time_point deadline) {
                    return finished.wait_until(deadline) == std::future_status::ready;
                };
            } catch (const std::system_error& e) {
                log::error("[spawn_restore_do_not_disturb_on_exit] failed to spawn `dnd-restore`:  {}", e.what());
                drains.dnd_wait = [](Clock::time_point) { return false; };
            }
        }
        drains.rclone_done = std::make_shared<std::promise<bool>>();
        drains.rclone_result = drains.rclone_done->get_future();
        auto stop_rclone = [stop = services_.stop_rclone, done = drains.rclone_done] {
            bool ok = true;
            if (auto stopped = stop(); !stopped) {
                log::error("[app_exit] failed to stop rclone: {}", stopped.error());
                ok = false;
            }
            done->set_value(ok);
        };
        try {
            std::lock_guard lock(state_->mutex);
            state_->start(std::move(stop_rclone));
        } catch (const std::system_error& e) {
            log::error("[app_exit] failed to start the rclone stop: {}", e.what());
            drains.rclone_done->set_value(false);
        }
        return drains;
    };

    auto request_frontend_prepare = [this, request_id](PrepareChannel& rx, Stage stage, std::chrono::milliseconds timeout) {
        Result<> emitted = services_.emit(prepare_event(request_id, stage));
        if (!emitted) {
            log::warn("[app_exit] failed to request frontend preparation: {}", emitted.error());
            return false;
        }
        auto [how, value] = receive(rx, timeout);
        if (how == Received::TimedOut) log::warn("[app_exit] frontend preparation timed out: {}", request_id);
        if (how == Received::Disconnected) log::warn("[app_exit] frontend preparation disconnected: {}", request_id);
        return how == Received::Value && value;
    };

    // An update's shutdown may still be cancelled (the pages fail to save), so nothing is stopped
    // until its save stage has succeeded.
    std::optional<Drains> drains;
    if (!for_update) drains = start_exit_drains();

    services_.save_window_state();

    bool prepared;
    if (!for_update) {
        prepared = request_frontend_prepare(*channel, stage_close, std::min(until(deadline), timings_.close_stage_limit));
    } else {
        prepared = request_frontend_prepare(*channel, stage_save, timings_.update_stage_timeout);
        if (!prepared) {
            cancel_update_exit(request_id);
            log::warn("[app_exit] update cancelled: frontend data was not saved");
            return;
        }
        // The save stage may have taken its whole 30 s: the close stage and the drains get a deadline
        // of their own, and the answer goes through a fresh channel so that a late answer to the
        // save stage cannot pass for the close stage's.
        auto second = std::make_shared<PrepareChannel>();
        {
            std::lock_guard lock(state_->mutex);
            state_->pending = State::Pending{request_id, std::make_unique<PrepareSender>(second)};
        }
        prepared = request_frontend_prepare(*second, stage_close, timings_.update_stage_timeout);
        deadline = Clock::now() + timings_.deadline;
        drains = start_exit_drains();
    }

    clear_toasts_until(std::min(deadline, Clock::now() + timings_.clear_toasts_limit));

    // From Draining on, a browser made is closed at once, so the drain below cannot be outrun.
    set_crash_phase(ExitPhase::Draining);
    {
        std::lock_guard lock(state_->mutex);
        state_->phase = ExitPhase::Draining;
    }

    const bool browsers_closed = services_.drain_browsers(deadline);

    bool rclone_stopped = false;
    try {
        rclone_stopped = drains->rclone_result.get();
    } catch (const std::future_error&) {
        log::error("[app_exit] rclone stop task ended without reporting completion");
    }

    if (drains->dnd_wait && !drains->dnd_wait(deadline))
        log::error("[app_exit] DND restore did not finish before the exit deadline; the next launch will restore "
                      "the saved state");

    services_.shutdown_analytics();

    set_crash_phase(ExitPhase::Ready);
    {
        std::lock_guard lock(state_->mutex);
        state_->phase = ExitPhase::Ready;
        state_->pending.reset();
        state_->orderly = prepared && browsers_closed && rclone_stopped;
    }
    request_event_loop_exit(exit_code);
}

// Withdrawing the toasts calls the desktop's notification server, a call per toast that a hung
// session holds up to its timeout: the exit waits for them until `until` and leaves the rest to a
// thread the stop lets go of (the service holds what it uses, the application weakly).
void ExitSequence::clear_toasts_until(std::chrono::steady_clock::time_point until) {
    std::shared_future<void> cleared;
    try {
        std::lock_guard lock(state_->mutex);
        cleared = state_->start_desktop_call(services_.clear_toasts, "exit-toasts");
    } catch (const std::system_error& e) {
        log::warn("[app_exit] clearing the toasts on this thread: {}", e.what());
        services_.clear_toasts();
        return;
    }
    if (cleared.wait_until(until) != std::future_status::ready)
        log::warn("[app_exit] the toasts were not cleared before the exit's limit; going on without them");
}

void ExitSequence::cancel_update_exit(std::uint64_t request_id) {
    services_.cancel_update_install();
    (void)services_.emit(prepare_event(request_id, stage_cancel)); // the pages may be gone already
    std::optional<State::Deferred> deferred;
    {
        std::lock_guard lock(state_->mutex);
        set_crash_phase(ExitPhase::Idle);
        state_->phase = ExitPhase::Idle;
        state_->pending.reset();
        state_->for_update = false;
        deferred = std::exchange(state_->deferred, std::nullopt);
    }
    if (deferred) request_app_exit(!deferred->confirm, deferred->exit_code, deferred->source);
}

void ExitSequence::request_event_loop_exit(int exit_code) {
    {
        std::lock_guard lock(state_->mutex);
        state_->exit_code = exit_code;
    }
    Result<> asked = services_.exit_event_loop(exit_code);
    if (!asked) {
        log::error("failed to exit: {}", asked.error());
        services_.end_process(exit_code);
    }
}

ExitPhase ExitSequence::phase() const {
    std::lock_guard lock(state_->mutex);
    return state_->phase;
}

bool ExitSequence::is_shutting_down() const {
    if (phase() >= ExitPhase::Preparing) return true;
    return services_.updater_installing();
}

bool ExitSequence::exit_was_orderly() const {
    std::lock_guard lock(state_->mutex);
    return state_->orderly;
}

bool ExitSequence::is_update_exit() const {
    std::lock_guard lock(state_->mutex);
    return state_->for_update && !(state_->deferred && !state_->deferred->confirm);
}

std::optional<int> ExitSequence::stored_exit_code() const {
    std::lock_guard lock(state_->mutex);
    return state_->exit_code;
}

int ExitSequence::final_exit_code(int loop_code) const { return stored_exit_code().value_or(loop_code); }

bool ExitSequence::wait_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->threads_cv.wait_for(lock, timeout, [&] { return state_->threads_running == 0; });
}

// ---- the application's sequence ----

namespace {

// Runs `f` with a handle on the application while it exists.
template <class F>
auto with_exit_app(const std::weak_ptr<framework::AppCore>& weak, F&& f) {
    using R = decltype(f(std::declval<const framework::AppHandle&>()));
    auto core = weak.lock();
    if (!core) {
        if constexpr (std::is_void_v<R>) return;
        else if constexpr (std::is_same_v<R, Result<>>) return R(fail("the application has ended"));
        else return R{};
    } else {
        return f(framework::AppHandle(std::move(core)));
    }
}

} // namespace

ExitServices exit_services_for(const framework::AppHandle& app) {
    std::weak_ptr<framework::AppCore> weak = app.core();
    ExitServices s;
    s.emit = [weak](const ExitEvent& event) {
        return with_exit_app(weak, [&](const framework::AppHandle& app) {
            return std::visit([&](const auto& e) { return commands::emit_event(app, e); }, event);
        });
    };
    s.exit_event_loop = [weak](int code) -> Result<> {
        return with_exit_app(weak, [&](const framework::AppHandle& app) -> Result<> {
            app.exit(code);
            return {};
        });
    };
    s.end_process = [](int code) {
        spdlog::default_logger()->flush();
        std::_Exit(code);
    };
    s.set_crash_phase = [monitor = std::weak_ptr<monitoring::Monitor>(app.state<monitoring::Monitor>())](std::string_view phase) {
        if (auto held = monitor.lock()) held->set_crash_key("exit_phase", phase);
    };
    // Nothing to mark ahead of the stop: the cloud sync's exit slot, run by `stop_rclone` below, marks
    // its state exiting (no new sync starts) before it stops the daemon.
    s.mark_rclone_shutting_down = [] {};
    // The areas' part: their exit slots (the daemon's stop) and the ports of analytics and the updater.
    // A part this build does not have is a step that does nothing, and says so where the exit's log
    // names the step.
    if (auto installed = app.state<commands::Installed>())
        s.stop_rclone = [weak, installed]() -> Result<> {
            return with_exit_app(weak, [&](const framework::AppHandle& app) { return installed->run(commands::Sequence::exit, app); });
        };
    else
        s.stop_rclone = []() -> Result<> { return {}; }; // no area installed: no exit slot to run
    if (auto ports = app.state<ShellExitPorts>()) {
        s.shutdown_analytics = [weak, analytics = ports->analytics] {
            with_exit_app(weak, [&](const framework::AppHandle& app) { analytics->shutdown(app); });
        };
        s.updater_installing = [update = ports->update] { return update->installing(); };
        s.drain_browsers = [browser = ports->browser](std::chrono::steady_clock::time_point deadline) {
            return browser->drain(deadline);
        };
        s.cancel_update_install = [update = ports->update] { update->cancel_install(); };
        s.clear_toasts = [weak, notifications = ports->notifications] {
            with_exit_app(weak, [&](const framework::AppHandle& app) {
                notifications->retain_groups(app, {std::string(notifications::kEveryoneGroup)});
            });
        };
    } else {
        s.shutdown_analytics = [] {};
        s.updater_installing = [] { return false; };
        s.drain_browsers = [](std::chrono::steady_clock::time_point) {
            not_in_build("browser draining");
            return true; // no browser to wait for
        };
        s.cancel_update_install = [] {};
        s.clear_toasts = [] { not_in_build("toast clearing"); };
    }
    s.save_window_state = [weak] {
        with_exit_app(weak, [&](const framework::AppHandle& app) {
            window::save_window_state_dispatch(app, window::window_state_path(roaming_folder()));
        });
    };
    if (auto dnd = app.state<window::DoNotDisturb>())
        s.restore_do_not_disturb = [dnd] { return dnd->prepare_restore_on_exit(); };
    else
        s.restore_do_not_disturb = [] {
            not_in_build("do-not-disturb restore");
            return std::function<void()>();
        };
    return s;
}

std::shared_ptr<ExitSequence> exit_sequence(const framework::AppHandle& app) {
    return app.state_or_manage<ExitSequence>([&] {
        auto sequence = MUST(ExitSequence::create(exit_services_for(app)));
        app.add_stop_step("exit sequence", [weak = std::weak_ptr<ExitSequence>(sequence)] {
            if (auto held = weak.lock()) held->join_threads();
        });
        return sequence;
    });
}

std::shared_ptr<ExitSequence> existing_exit_sequence(const framework::AppHandle& app) { return app.state<ExitSequence>(); }

void request_app_exit(const framework::AppHandle& app, bool skip_confirm, int exit_code, std::string_view source) {
    exit_sequence(app)->request_app_exit(skip_confirm, exit_code, source);
}

bool begin_app_exit(const framework::AppHandle& app, int exit_code, std::string_view source, bool for_update) {
    return exit_sequence(app)->begin_app_exit(exit_code, source, for_update);
}

void confirm_app_exit(const framework::AppHandle& app, bool confirmed) {
    exit_sequence(app)->confirm_app_exit(confirmed);
}

void confirm_app_exit_prepared(const framework::AppHandle& app, std::uint64_t request_id, bool succeeded) {
    if (auto seq = existing_exit_sequence(app)) seq->confirm_app_exit_prepared(request_id, succeeded);
}

void request_app_exit_command(const framework::AppHandle& app, bool confirm, std::optional<std::int32_t> exit_code) {
    request_app_exit(app, !confirm, exit_code.value_or(0), exit_source::frontend_command);
}

void confirm_app_exit_command(const framework::AppHandle& app, bool confirmed) { confirm_app_exit(app, confirmed); }

void confirm_app_exit_prepared_command(const framework::AppHandle& app, std::uint64_t request_id, bool succeeded) {
    confirm_app_exit_prepared(app, request_id, succeeded);
}

namespace {

bool updater_installing_now(const framework::AppHandle& app) {
    auto slot = app.state<updater::UpdaterSlot>();
    auto updater = slot ? slot->updater() : nullptr;
    return updater && updater->installing();
}

} // namespace

ExitPhase current_exit_phase(const framework::AppHandle& app) {
    auto seq = existing_exit_sequence(app);
    return seq ? seq->phase() : ExitPhase::Idle;
}

bool app_shutting_down(const framework::AppHandle& app) {
    if (auto seq = existing_exit_sequence(app)) return seq->is_shutting_down();
    return updater_installing_now(app);
}

bool exit_was_orderly(const framework::AppHandle& app) {
    auto seq = existing_exit_sequence(app);
    return seq && seq->exit_was_orderly();
}

bool exit_is_for_update(const framework::AppHandle& app) {
    auto seq = existing_exit_sequence(app);
    return seq && seq->is_update_exit();
}

int final_exit_code(const framework::AppHandle& app, int loop_code) {
    auto seq = existing_exit_sequence(app);
    return seq ? seq->final_exit_code(loop_code) : loop_code;
}

ExitPhase current_exit_phase() {
    const auto* app = framework::app_handle();
    return app ? current_exit_phase(*app) : ExitPhase::Idle;
}

bool is_app_shutting_down() {
    const auto* app = framework::app_handle();
    // Without the handle no application has made its updater yet.
    return app && app_shutting_down(*app);
}

bool exit_was_orderly() {
    const auto* app = framework::app_handle();
    return app && exit_was_orderly(*app);
}

bool exit_is_for_update() {
    const auto* app = framework::app_handle();
    return app && exit_is_for_update(*app);
}

void handle_run_event(framework::AppHandle& app, framework::RunEvent& event) {
    namespace re = framework::run_event;
    if (auto* requested = std::get_if<re::ExitRequested>(&event)) {
        if (exit_sequence(app)->phase() != ExitPhase::Ready) {
            requested->prevent();
            request_app_exit(app, true, 0, exit_source::os_exit_request);
        }
    } else if (std::holds_alternative<re::Exit>(event)) {
        if (auto ports = app.state<ShellExitPorts>())
            if (const auto alive = ports->browser->live_browsers(); alive > 0)
                log::error("RunEvent::Exit: {} CEF browser(s) still alive \u2014 exit path bypassed app_exit drain", alive);
        log::debug("[app_exit] native window worker is not available in this build");
    }
}

} // namespace merivane::app
