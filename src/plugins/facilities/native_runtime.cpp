/*
 * Runs two threads, a message loop and an event worker, and keeps tables about managed native
 * windows. A variant behind a mutex holds the runtime's state and, while running, owns the
 * threads; start and shutdown claim a transition under that mutex and do the slow work outside it.
 * Shutdown ends the loop by a posted quit message and the worker by a flag, then restores the
 * recorded windows' styles. Reset tears everything down without restoring windows. Each table has
 * its own lock, so a view across several tables is not one consistent snapshot.
 */
#include "plugins/facilities/native_runtime.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "platform/win/thread_messages.hpp"
#include "plugins/facilities/native_apps.hpp"
#include "support/log.hpp"

namespace merivane::facilities {

namespace {

namespace win = platform::win;
using win::Hwnd;

constexpr std::uint32_t kOverlappedWindow = 0x00CF0000;
constexpr std::uint32_t kWindowEdge = 0x00000100;
// SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED | SWP_SHOWWINDOW
constexpr std::uint32_t kRestoreFrameFlags = 0x63;

// How a runtime thread ended.
struct RuntimeThreadEnd {
    // Written by the thread before it ends and read after the join, so it needs no lock.
    std::exception_ptr fault;
};

// An exception leaving a thread's function would terminate the process. It is kept in `end`
// instead, which the starter shares.
std::thread spawn_runtime_thread(std::shared_ptr<RuntimeThreadEnd> end, std::function<void()> body) {
    return std::thread([end = std::move(end), body = std::move(body)] {
        try {
            body();
        } catch (...) {
            end->fault = std::current_exception();
        }
    });
}

struct RuntimeWorkerControl {
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by the mutex: changed without it, the flag could be set between the worker's check
    // and its sleep, and the wake-up would be lost.
    bool stop = false;
};

// Owns both threads. They must be joined before this is destroyed, as destroying a joinable
// std::thread terminates the process.
struct RunningRuntime {
    std::uint32_t loop_thread_id = 0;
    std::thread loop;
    std::shared_ptr<RuntimeThreadEnd> loop_end;
    std::thread worker;
    std::shared_ptr<RuntimeThreadEnd> worker_end;
    std::shared_ptr<RuntimeWorkerControl> worker_control;
};

// Covers each state that owns no threads and carries no error text, the transitions Starting and
// Stopping included.
struct IdleRuntime {
    NativeRuntimeState state = NativeRuntimeState::NotStarted;
};
struct FailedRuntime {
    std::string error;
};
using RuntimeValue = std::variant<IdleRuntime, std::unique_ptr<RunningRuntime>, FailedRuntime>;

NativeRuntimeState state_of(const RuntimeValue& value) {
    if (std::holds_alternative<std::unique_ptr<RunningRuntime>>(value)) return NativeRuntimeState::Running;
    if (std::holds_alternative<FailedRuntime>(value)) return NativeRuntimeState::Failed;
    return std::get<IdleRuntime>(value).state;
}

// Whoever changes the state takes the value out or replaces it with the mutex held, so others see
// only complete states.
struct RuntimeCell {
    std::mutex mutex;
    RuntimeValue value{IdleRuntime{}};
};

// The runtime's inner tables. Their fields are the runtime's own; at exit they are only emptied.
struct NativeWindowEvent {
    Hwnd window = 0;
    std::uint32_t event = 0;
};
// The worker takes this mutex while it holds its control mutex. Code holding this one must
// therefore not take the control mutex, or the two can deadlock.
struct RuntimeTables {
    std::mutex mutex;
    std::deque<NativeWindowEvent> events;
    std::vector<Hwnd> pending;
    std::map<std::string, std::uint32_t> applications; // app id to process
};

// The four lookup tables beside the managed window records, each behind its own lock.
template <class Map>
struct LockedTable {
    // clear() and size() lock for themselves and must not be called with this mutex held. Code
    // that works on the map directly locks it first.
    std::mutex mutex;
    Map map;
    void clear() {
        std::lock_guard lock(mutex);
        map.clear();
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return map.size();
    }
};
struct RuntimeLookups {
    LockedTable<std::map<std::uint32_t, ManagedWindowRecord>> records;
    LockedTable<std::map<std::uint32_t, std::string>> window_app;
    LockedTable<std::map<std::string, std::vector<std::uint32_t>>> app_windows;
    LockedTable<std::map<std::uint32_t, std::uint32_t>> window_process;
    LockedTable<std::map<std::uint32_t, std::string>> window_label;
    // Keyed by the handle's hexadecimal text, unlike the window tables above, which use the 32-bit
    // key. Shutdown leaves this table out of its clearing; reset empties it.
    LockedTable<std::map<std::string, SavedWindowStyle>> saved_styles;
};

} // namespace

struct NativeRuntime::Parts {
    std::shared_ptr<win::ThreadMessages> messages;
    RuntimeCell cell;
    RuntimeTables tables;
    RuntimeLookups lookups;
};

namespace {

// Keeps the low 32 bits. Handle 0x10a2c gives key 68140, and shutdown, widening it back, gets the
// text "10a2c" again; this holds for handles that fit in 32 bits.
std::uint32_t window_key(Hwnd window) { return static_cast<std::uint32_t>(window & 0xFFFFFFFFu); }
std::string hwnd_hex(Hwnd window) { return fmt::format("{:x}", window); }

// Leaves the applications in place, because shutdown empties them only after the managed windows
// have been forgotten.
void drain_runtime_tables(RuntimeTables& t) {
    std::lock_guard lock(t.mutex);
    t.events.clear();
    t.pending.clear();
}

void join_runtime_thread(std::thread& thread, const RuntimeThreadEnd& end, std::string_view fault_text) {
    if (thread.joinable()) thread.join();
    // Read only after the join, when the thread can no longer write it. A fault is logged and does
    // not interrupt the shutdown.
    if (end.fault) log::error("{}", fault_text);
}

// Running: stops the loop and the worker, then empties what they kept. Called with the running
// value taken out of the cell and the cell locked through `lock`, which it releases.
void stop_running_runtime(NativeRuntime::Parts& p, std::unique_ptr<RunningRuntime> running,
                          std::unique_lock<std::mutex>& lock, const NativeRuntimeExit& exit) {
    auto& cell = p.cell;
    // Quit is posted before anything else changes. If it cannot be posted, the running value goes
    // back into the cell, so the runtime still counts as Running and a later shutdown can try
    // again.
    if (!p.messages->post_thread_message(running->loop_thread_id, win::kWmQuit, 0, 0)) {
        const auto text = "Fail post WM_QUIT to window event loop: " + format_last_error();
        log::error("Window event runtime shutdown aborted: {}", text);
        cell.value = std::move(running);
        lock.unlock();
        return;
    }
    // Stopping is visible during the joins: the lock is free, so state() answers at once, and a
    // start or a second shutdown sees that a transition is under way.
    cell.value = IdleRuntime{NativeRuntimeState::Stopping};
    lock.unlock();

    // The loop is joined first and the worker second; only then are the tables emptied, with
    // neither thread left to use them.
    join_runtime_thread(running->loop, *running->loop_end, "Window event loop thread panicked during shutdown");
    {
        std::lock_guard stop(running->worker_control->mutex);
        running->worker_control->stop = true;
    }
    running->worker_control->cv.notify_all();
    join_runtime_thread(running->worker, *running->worker_end, "Native window event worker panicked during shutdown");

    drain_runtime_tables(p.tables);
    // Called with neither the cell nor a table locked, so the callback may use the runtime's own
    // methods without blocking itself.
    exit.forget_managed_windows();
    {
        auto& t = p.tables;
        std::lock_guard tables(t.mutex);
        t.applications.clear();
    }
    exit.stop_process_watch();

    lock.lock();
    // The lock was free in the meantime, so the state may have been set to something else. In that
    // case the value found is put back and not overwritten by Stopped.
    auto found = std::exchange(cell.value, RuntimeValue{IdleRuntime{NativeRuntimeState::Stopped}});
    if (state_of(found) != NativeRuntimeState::Stopping) {
        log::error("Unexpected window event runtime state after shutdown");
        cell.value = std::move(found);
    }
    log::info("Window event runtime stopped");
    lock.unlock();
}

} // namespace

NativeRuntime::NativeRuntime(std::shared_ptr<win::ThreadMessages> messages)
    : parts_(std::make_unique<Parts>()) {
    parts_->messages = std::move(messages);
}

// Without this the threads of a running runtime would still be joinable when they are destroyed.
NativeRuntime::~NativeRuntime() { reset(); }

NativeRuntimeState NativeRuntime::state() const {
    auto& cell = parts_->cell;
    std::lock_guard lock(cell.mutex);
    return state_of(cell.value);
}

Result<> NativeRuntime::start(NativeRuntimeFaults faults) {
    auto& cell = parts_->cell;
    {
        std::lock_guard lock(cell.mutex);
        const auto state = state_of(cell.value);
        // A failed runtime is refused as well; reset brings it back to a state that can start.
        if (state != NativeRuntimeState::NotStarted && state != NativeRuntimeState::Stopped)
            return fail("Window event runtime is not idle");
        // Check and claim happen under one lock, so of two concurrent starts only one gets past
        // this point.
        cell.value = IdleRuntime{NativeRuntimeState::Starting};
    }
    auto running = std::make_unique<RunningRuntime>();
    running->loop_end = std::make_shared<RuntimeThreadEnd>();
    running->worker_end = std::make_shared<RuntimeThreadEnd>();
    running->worker_control = std::make_shared<RuntimeWorkerControl>();

    // The loop thread refers to this local promise; waiting for the future below keeps the frame
    // alive until the id has been set.
    std::promise<std::uint32_t> loop_id;
    auto loop_ready = loop_id.get_future();
    running->loop = spawn_runtime_thread(running->loop_end, [&loop_id, messages = parts_->messages, faults] {
        // The queue is opened on the loop's own thread, and its id is handed over only afterwards,
        // so a quit message posted to that id has a queue to go to.
        loop_id.set_value(messages->open_thread_queue());
        // Messages are taken and ignored; the loop lasts until get_message returns nothing.
        while (auto message = messages->get_message()) {
        }
        messages->close_thread_queue();
        // Thrown after the queue is closed, so a requested fault affects only how the thread's end
        // is reported.
        if (faults.loop_throws_at_quit) throw std::runtime_error("window event loop fault");
    });
    running->loop_thread_id = loop_ready.get();

    running->worker = spawn_runtime_thread(running->worker_end, [control = running->worker_control, &t = parts_->tables, faults] {
        for (;;) {
            {
                std::unique_lock lock(control->mutex);
                control->cv.wait(lock, [&] {
                    // Stop is tested before the events, so events still queued at a stop are left
                    // for shutdown or reset to clear.
                    if (control->stop) return true;
                    std::lock_guard tables(t.mutex);
                    return !t.events.empty();
                });
                if (control->stop) break;
            }
            // Native window events have no handler in this build: they are taken and dropped.
            std::lock_guard tables(t.mutex);
            t.events.clear();
        }
        if (faults.worker_throws_at_stop) throw std::runtime_error("native window event worker fault");
    });

    std::lock_guard lock(cell.mutex);
    // Only now does Running become visible, with both threads and the loop's id in place.
    cell.value = std::move(running);
    return {};
}

void NativeRuntime::shutdown(const NativeRuntimeExit& exit) {
    auto& cell = parts_->cell;
    {
        std::unique_lock lock(cell.mutex);
        // The placeholder is not seen by others, since the lock is held until the old value is put
        // back or Stopping is set.
        auto taken = std::exchange(cell.value, RuntimeValue{IdleRuntime{}});
        if (auto* running = std::get_if<std::unique_ptr<RunningRuntime>>(&taken)) {
            stop_running_runtime(*parts_, std::move(*running), lock, exit);
        } else {
            const auto state = state_of(taken);
            if (state == NativeRuntimeState::Starting || state == NativeRuntimeState::Stopping)
                log::warn("Window event runtime transition is already in progress");
            else if (const auto* failed = std::get_if<FailedRuntime>(&taken))
                log::warn("Window event runtime is already failed: {}", failed->error);
            // Nothing was running, so the state goes back unchanged, a failure with its text
            // included.
            cell.value = std::move(taken);
        }
    }

    auto& lookups = parts_->lookups;
    // The keys are copied so that no records lock is held during the window calls. This part runs
    // whatever the state was, even when the quit message could not be posted.
    std::vector<std::uint32_t> windows;
    {
        std::lock_guard lock(lookups.records.mutex);
        for (const auto& [window, record] : lookups.records.map) windows.push_back(window);
    }
    if (!windows.empty()) {
        log::info("Restoring managed native windows before app exit, count: {}", windows.size());
        // A window that cannot be restored is logged and the others still get their turn.
        for (auto window : windows)
            if (auto restored = restore_window_style(window); !restored)
                log::error("Could not restore managed native window on exit, hwnd={}, error={}", hwnd_hex(window),
                              restored.error());
    }
    lookups.records.clear();
    lookups.window_app.clear();
    lookups.app_windows.clear();
    lookups.window_process.clear();
    lookups.window_label.clear();
}

Result<> NativeRuntime::restore_window_style(Hwnd window) {
    const auto key = hwnd_hex(window);
    std::optional<SavedWindowStyle> saved;
    {
        auto& styles = parts_->lookups.saved_styles;
        std::lock_guard lock(styles.mutex);
        // Copied out, so that the table is not locked while the system works on the window.
        if (auto it = styles.map.find(key); it != styles.map.end()) saved = it->second;
    }
    if (!saved) {
        saved = SavedWindowStyle{};
        // Without a saved style, an ordinary framed window is derived from the present one:
        // 0x94000000 | 0x00CF0000 gives 0x94CF0000. The extended style loses the tool window bit
        // and gains the application window and edge bits.
        saved->style = static_cast<std::uint32_t>(win::get_window_long_ptr(window, win::kGwlStyle)) | kOverlappedWindow;
        saved->ex_style = (static_cast<std::uint32_t>(win::get_window_long_ptr(window, win::kGwlExStyle)) &
                           ~win::kWsExToolWindow) |
                          win::kWsExAppWindow | kWindowEdge;
    }
    // Reads the last error when called, so it has to follow the failed call directly.
    const auto failure = [&](std::string_view what) {
        return fail(fmt::format("{}, hwnd: {}, error: {}", what, key, format_last_error()));
    };
    // The setter returns the previous value, and 0 can be a valid one. Clearing the error first
    // makes 0 together with a nonzero error the sign of failure; a stale error would otherwise
    // look like one.
    win::set_last_error(0);
    if (win::set_window_long_ptr(window, win::kGwlStyle, static_cast<std::int32_t>(saved->style)) == 0 &&
        win::get_last_error() != 0)
        return failure("Fail restore window style");
    win::set_last_error(0);
    if (win::set_window_long_ptr(window, win::kGwlExStyle, static_cast<std::int32_t>(saved->ex_style)) == 0 &&
        win::get_last_error() != 0)
        return failure("Fail restore window ex-style");
    if (saved->layered &&
        !win::set_layered_window_attributes(window, saved->colour_key, saved->alpha, saved->layered_flags))
        return failure("Fail restore layered window attributes");
    // New style bits show in the frame only after a frame change. The zero position and size are
    // ignored because of the flags, and the window also leaves the topmost group.
    if (!win::set_window_pos(window, win::kHwndNoTopmost, 0, 0, 0, 0, kRestoreFrameFlags))
        return failure("Fail refresh window frame on restore");
    win::show_window(window, win::kSwRestore);
    win::update_window(window);
    // Showing the window gives no error to test, so its actual state decides. This message
    // therefore carries no error text.
    if (win::is_iconic(window))
        return fail("Window remained minimized after style restore, hwnd: " + key);
    auto& styles = parts_->lookups.saved_styles;
    std::lock_guard lock(styles.mutex);
    // Forgotten only after full success: each earlier return keeps the saved style, and a repeated
    // restore starts from the same values.
    styles.map.erase(key);
    return {};
}

void NativeRuntime::save_window_style(Hwnd window, SavedWindowStyle saved) {
    auto& styles = parts_->lookups.saved_styles;
    std::lock_guard lock(styles.mutex);
    // A second save for the same window replaces the first, so save before changing the style, not
    // after.
    styles.map[hwnd_hex(window)] = saved;
}

std::optional<SavedWindowStyle> NativeRuntime::saved_window_style(Hwnd window) const {
    auto& styles = parts_->lookups.saved_styles;
    std::lock_guard lock(styles.mutex);
    auto it = styles.map.find(hwnd_hex(window));
    if (it == styles.map.end()) return std::nullopt;
    return it->second;
}

// These records are the list of windows that shutdown restores. Recording a window again replaces
// its record.
void NativeRuntime::record_managed_window(Hwnd window, ManagedWindowRecord record) {
    auto& records = parts_->lookups.records;
    std::lock_guard lock(records.mutex);
    records.map[window_key(window)] = std::move(record);
}

std::size_t NativeRuntime::managed_window_records() const { return parts_->lookups.records.size(); }

// A request for Running is ignored, since that state needs threads that only start creates. The
// failure text is used for Failed alone.
void NativeRuntime::set_state(NativeRuntimeState state, std::string failure) {
    auto& cell = parts_->cell;
    std::lock_guard lock(cell.mutex);
    if (state == NativeRuntimeState::Failed)
        cell.value = FailedRuntime{std::move(failure)};
    else if (state != NativeRuntimeState::Running)
        cell.value = IdleRuntime{state};
}

// Puts one window into the pending list and the lookups, taking one lock at a time and none
// together. Managed records, events and saved styles are not touched.
void NativeRuntime::fill_tables(Hwnd window, const std::string& app_id) {
    const auto key = window_key(window);
    {
        auto& t = parts_->tables;
        std::lock_guard lock(t.mutex);
        t.pending.push_back(window);
        t.applications[app_id] = key;
    }
    auto& l = parts_->lookups;
    {
        std::lock_guard lock(l.window_app.mutex);
        l.window_app.map[key] = app_id;
    }
    {
        std::lock_guard lock(l.app_windows.mutex);
        // The list grows with each call, even for a window it already holds, whereas the maps
        // keyed by window keep one entry.
        l.app_windows.map[app_id].push_back(key);
    }
    {
        std::lock_guard lock(l.window_process.mutex);
        l.window_process.map[key] = 1;
    }
    {
        std::lock_guard lock(l.window_label.mutex);
        l.window_label.map[key] = app_id;
    }
}

// Leaves out managed records and saved styles. From empty tables, fill_tables for one window gives
// 6; a second window of the same application gives 10, as the two maps keyed by application do not
// grow.
std::size_t NativeRuntime::table_entries() const {
    std::size_t n = 0;
    {
        auto& t = parts_->tables;
        std::lock_guard lock(t.mutex);
        n += t.events.size() + t.pending.size() + t.applications.size();
    }
    auto& l = parts_->lookups;
    return n + l.window_app.size() + l.app_windows.size() + l.window_process.size() + l.window_label.size();
}

void NativeRuntime::reset() {
    // Taken out of the cell, so the joins below run without the cell's lock. The cell is left at
    // NotStarted, whatever it held before, which makes a new start possible.
    std::unique_ptr<RunningRuntime> running;
    {
        auto& cell = parts_->cell;
        std::lock_guard lock(cell.mutex);
        auto taken = std::exchange(cell.value, RuntimeValue{IdleRuntime{}});
        if (auto* r = std::get_if<std::unique_ptr<RunningRuntime>>(&taken)) running = std::move(*r);
    }
    if (running) {
        // The same order as in shutdown, loop first and worker second, but without the exit
        // callbacks and without reporting thread faults.
        parts_->messages->post_thread_message(running->loop_thread_id, win::kWmQuit, 0, 0);
        if (running->loop.joinable()) running->loop.join();
        {
            std::lock_guard stop(running->worker_control->mutex);
            running->worker_control->stop = true;
        }
        running->worker_control->cv.notify_all();
        if (running->worker.joinable()) running->worker.join();
    }
    drain_runtime_tables(parts_->tables);
    {
        auto& t = parts_->tables;
        std::lock_guard lock(t.mutex);
        t.applications.clear();
    }
    auto& l = parts_->lookups;
    l.records.clear();
    l.window_app.clear();
    l.app_windows.clear();
    l.window_process.clear();
    l.window_label.clear();
    // Saved styles go too, so a later restore of such a window derives its style from the one it
    // has then.
    l.saved_styles.clear();
}

} // namespace merivane::facilities
