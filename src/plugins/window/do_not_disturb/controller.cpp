#include "plugins/window/do_not_disturb/controller.hpp"

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <pthread.h>
#include <spdlog/spdlog.h>

#include "plugins/window/do_not_disturb/original_state.hpp"
#include "plugins/window/window_environment.hpp"

namespace merivane::window {

namespace {

struct DndController {
    std::mutex display_lock;
    DisplayState display;
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> shutting_down{false};
    std::mutex apply_lock;
    bool engaged = false;
    // The one-time recovery: the first caller runs it, later ones wait for it or pass.
    std::mutex recovery_mutex;
    std::condition_variable recovery_done;
    enum class Recovery { NotRun, Running, Done } recovery = Recovery::NotRun;
};

DndController& dnd() {
    static DndController c;
    return c;
}

std::string_view mode_text(DisplayMode mode) { return mode == DisplayMode::Fullscreen ? "Fullscreen" : "Windowed"; }

std::string change_text(const DisplayChange& change) {
    if (auto* m = std::get_if<DisplayModeChange>(&change)) return fmt::format("Mode({})", mode_text(m->mode));
    return std::holds_alternative<DisplayFolded>(change) ? "Folded" : "Unfolded";
}

DisplayMode effective(const DisplayState& s) {
    return s.fullscreen && !s.folded ? DisplayMode::Fullscreen : DisplayMode::Windowed;
}

std::string dnd_error_debug(const types::Error& e) {
    return fmt::format("Error {{ code: {}, message: \"{}\" }}", e.code, e.message);
}

void pass_recovery_once() {
    auto& c = dnd();
    std::unique_lock lock(c.recovery_mutex);
    if (c.recovery == DndController::Recovery::Done) return;
    if (c.recovery == DndController::Recovery::Running) {
        c.recovery_done.wait(lock, [&] { return c.recovery == DndController::Recovery::Done; });
        return;
    }
    c.recovery = DndController::Recovery::Running;
    lock.unlock();
    recover_unrestored_state();
    lock.lock();
    c.recovery = DndController::Recovery::Done;
    c.recovery_done.notify_all();
}

DndResult<> dnd_controller_apply(DisplayMode mode, std::uint64_t generation) {
    pass_recovery_once();
    auto& c = dnd();
    std::lock_guard lock(c.apply_lock);
    if (mode == DisplayMode::Fullscreen) {
        if (c.shutting_down || generation != c.generation.load()) return {};
        c.engaged = true;
        return enable_do_not_disturb();
    }
    if (generation != c.generation.load()) return {};
    return restore_do_not_disturb();
}

void name_dnd_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

} // namespace

void set_display_mode(const DisplayChange& change) {
    auto& c = dnd();
    DisplayMode next;
    {
        std::lock_guard lock(c.display_lock);
        const auto previous = effective(c.display);
        if (auto* m = std::get_if<DisplayModeChange>(&change))
            c.display.fullscreen = m->mode == DisplayMode::Fullscreen;
        else
            c.display.folded = std::holds_alternative<DisplayFolded>(change);
        next = effective(c.display);
        if (next == previous) return;
    }
    spdlog::debug("[on_display_changed] {} -> display mode {}", change_text(change), mode_text(next));
    const auto generation = c.generation.fetch_add(1) + 1;
    auto env = window_environment();
    if (env.spawn_blocking)
        env.spawn_blocking([generation, next] { on_display_changed(generation, next); });
    else
        on_display_changed(generation, next);
}

DisplayState display_state() {
    auto& c = dnd();
    std::lock_guard lock(c.display_lock);
    return c.display;
}

void on_display_changed(std::uint64_t generation, DisplayMode mode) {
    if (auto applied = dnd_controller_apply(mode, generation); !applied)
        spdlog::error("[on_display_changed] failed to apply {}: {}", mode_text(mode), dnd_error_debug(applied.error()));
}

void recover_do_not_disturb_state() { pass_recovery_once(); }

std::function<void()> prepare_restore_do_not_disturb_on_exit() {
    dnd().shutting_down = true;
    return [] {
        name_dnd_thread("dnd-restore");
        auto& c = dnd();
        DndResult<> restored;
        {
            std::lock_guard lock(c.apply_lock);
            if (c.engaged) restored = restore_do_not_disturb();
        }
        if (!restored)
            spdlog::error("[spawn_restore_do_not_disturb_on_exit] failed to restore DND: {}", dnd_error_debug(restored.error()));
    };
}

void reset_do_not_disturb_controller() {
    auto& c = dnd();
    {
        std::lock_guard lock(c.display_lock);
        c.display = {};
    }
    {
        std::lock_guard lock(c.apply_lock);
        c.engaged = false;
    }
    c.shutting_down = false;
    std::lock_guard lock(c.recovery_mutex);
    c.recovery = DndController::Recovery::NotRun;
}

} // namespace merivane::window
