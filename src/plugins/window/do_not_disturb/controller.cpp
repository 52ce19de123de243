#include "plugins/window/do_not_disturb/controller.hpp"

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <pthread.h>

#include "plugins/window/do_not_disturb/original_state.hpp"
#include "plugins/window/window_environment.hpp"
#include "support/log.hpp"

namespace merivane::window {

namespace {

std::string_view mode_text(DisplayMode mode) { return mode == DisplayMode::Fullscreen ? "Fullscreen" : "Windowed"; }

std::string change_text(const DisplayChange& change) {
    if (auto* m = std::get_if<DisplayModeChange>(&change)) return fmt::format("Mode({})", mode_text(m->mode));
    return std::holds_alternative<DisplayFolded>(change) ? "Folded" : "Unfolded";
}

DisplayMode effective(const DisplayState& s) {
    return s.fullscreen && !s.folded ? DisplayMode::Fullscreen : DisplayMode::Windowed;
}


void name_dnd_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

} // namespace

DoNotDisturb::DoNotDisturb(NotificationAccess access) { original_.access = std::move(access); }

void DoNotDisturb::pass_recovery_once() {
    std::unique_lock lock(recovery_mutex_);
    if (recovery_ == Recovery::Done) return;
    if (recovery_ == Recovery::Running) {
        recovery_done_.wait(lock, [&] { return recovery_ == Recovery::Done; });
        return;
    }
    recovery_ = Recovery::Running;
    lock.unlock();
    recover_unrestored_state(original_.access);
    lock.lock();
    recovery_ = Recovery::Done;
    recovery_done_.notify_all();
}

DndResult<void> DoNotDisturb::apply(DisplayMode mode, std::uint64_t generation) {
    pass_recovery_once();
    std::lock_guard lock(apply_lock_);
    if (mode == DisplayMode::Fullscreen) {
        if (shutting_down_ || generation != generation_.load()) return {};
        engaged_ = true;
        return enable_do_not_disturb(original_);
    }
    if (generation != generation_.load()) return {};
    return restore_do_not_disturb(original_);
}

void DoNotDisturb::set_display_mode(const DisplayChange& change) {
    DisplayMode next;
    {
        std::lock_guard lock(display_lock_);
        const auto previous = effective(display_);
        if (auto* m = std::get_if<DisplayModeChange>(&change))
            display_.fullscreen = m->mode == DisplayMode::Fullscreen;
        else
            display_.folded = std::holds_alternative<DisplayFolded>(change);
        next = effective(display_);
        if (next == previous) return;
    }
    log::debug("[on_display_changed] {} -> display mode {}", change_text(change), mode_text(next));
    const auto generation = generation_.fetch_add(1) + 1;
    auto env = original_.access.environment ? original_.access.environment->get() : std::nullopt;
    if (env)
        env->spawn_blocking([weak = weak_from_this(), generation, next] {
            if (auto self = weak.lock()) self->on_display_changed(generation, next);
        });
    else
        on_display_changed(generation, next);
}

DisplayState DoNotDisturb::display_state() {
    std::lock_guard lock(display_lock_);
    return display_;
}

void DoNotDisturb::on_display_changed(std::uint64_t generation, DisplayMode mode) {
    if (auto applied = apply(mode, generation); !applied)
        log::error("[on_display_changed] failed to apply {}: {}", mode_text(mode), dnd_error_debug(applied.error()));
    else
        log::info("[on_display_changed] {} is handled", mode_text(mode));
}

void DoNotDisturb::recover_state() { pass_recovery_once(); }

std::function<void()> DoNotDisturb::prepare_restore_on_exit() {
    shutting_down_ = true;
    return [self = shared_from_this()] {
        name_dnd_thread("dnd-restore");
        DndResult<void> restored;
        {
            std::lock_guard lock(self->apply_lock_);
            if (self->engaged_) restored = restore_do_not_disturb(self->original_);
        }
        if (!restored)
            log::error("[spawn_restore_do_not_disturb_on_exit] failed to restore DND: {}", dnd_error_debug(restored.error()));
    };
}

} // namespace merivane::window
