/*
 * Turns termination signals into an orderly exit of one application. The signal handler only
 * writes the signal's number into a pipe; a thread reads it, maps it to a console control type and
 * runs Parts::handle, which requests the exit. An atomic holds the pipe's write end and doubles as
 * the process-wide claim that lets one handler live at a time. install_termination_handler ties
 * the handler's life to the application's stop steps, and console_ctrl_handler reaches the same
 * routine without a signal.
 */
#include "app/console_ctrl.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>

#include "app/app_exit.hpp"
#include "app/panic_guard.hpp"
#include "support/log.hpp"

namespace merivane::app {
namespace {

using namespace std::chrono_literals;

constexpr int console_signals[] = {SIGINT, SIGTERM, SIGHUP};
// Written by the destructor to end the signal thread; no signal has number 0.
constexpr unsigned char console_stop_byte = 0;

// Signal dispositions are the process's: the write end of the live handler's pipe is all the
// signal handler may reach (async-signal-safe), -1 when none lives. Held from the handler's making
// to its end, so that one handler lives at a time.
std::atomic<int> g_console_signal_fd{-1};

void on_console_signal(int signal) {
    // The signal can land between a system call and the interrupted code's look at errno, so the
    // write must not leave its own error there.
    int saved = errno;
    int fd = g_console_signal_fd.load(std::memory_order_relaxed);
    unsigned char byte = static_cast<unsigned char>(signal);
    if (fd >= 0) (void)!::write(fd, &byte, 1);
    errno = saved;
}

} // namespace

struct TerminationHandler::Parts {
    framework::AppHandle app;
    int pipe[2] = {-1, -1};
    std::stop_source stopping;
    std::jthread thread;

    bool handle(std::uint32_t ctrl_type);
};

namespace {

bool console_handle_ctrl(TerminationHandler::Parts& parts, std::uint32_t ctrl_type) { return parts.handle(ctrl_type); }

// An application's live handler, for console_ctrl_handler and against a second install.
struct LiveTerminationHandler {
    std::mutex mutex;
    // Weak, so that this state does not keep the parts alive: once they are gone it expires and
    // another install may go ahead.
    std::weak_ptr<TerminationHandler::Parts> parts;
};

std::shared_ptr<LiveTerminationHandler> live_handler_of(const framework::AppHandle& app) {
    return app.state_or_manage<LiveTerminationHandler>([] { return std::make_shared<LiveTerminationHandler>(); });
}

} // namespace

std::optional<std::uint32_t> console_ctrl_for_signal(int signal) {
    switch (signal) {
    case SIGINT: return static_cast<std::uint32_t>(ConsoleCtrl::CtrlC);
    case SIGHUP: return static_cast<std::uint32_t>(ConsoleCtrl::Close);
    case SIGTERM: return static_cast<std::uint32_t>(ConsoleCtrl::Shutdown);
    default: return std::nullopt;
    }
}

TerminationHandler::TerminationHandler(std::shared_ptr<Parts> parts) : parts_(std::move(parts)) {}

TerminationHandler::~TerminationHandler() {
    // Only the handler that holds the signals gives them back.
    int own = parts_->pipe[1];
    // The exchange fails for a handler that lost the claim in make_termination_handler, which must
    // leave the other's signals alone. Failure overwrites `own` with the current descriptor, so
    // the code below reads parts_->pipe again.
    if (own >= 0 && g_console_signal_fd.compare_exchange_strong(own, -1))
        for (int signal : console_signals) ::signal(signal, SIG_DFL);
    // Must come before the join: the thread may be waiting in Parts::handle for ExitPhase::Ready,
    // and it reads the stop byte only after leaving that loop.
    parts_->stopping.request_stop();
    if (parts_->thread.joinable()) {
        (void)!::write(parts_->pipe[1], &console_stop_byte, 1);
        parts_->thread.join();
    }
    for (int fd : parts_->pipe)
        if (fd >= 0) ::close(fd);
}

bool TerminationHandler::handle(std::uint32_t ctrl_type) { return parts_->handle(ctrl_type); }

bool TerminationHandler::Parts::handle(std::uint32_t ctrl_type) {
    switch (ctrl_type) {
    case 0:
    case 1: request_app_exit(app, true, 0, exit_source::console_ctrl_c); return true;
    case 2:
    case 5:
    case 6: {
        // The wait below polls every 20 ms and blocks the calling thread; when that is the signal
        // thread, further signals stay in the pipe until it ends.
        request_app_exit(app, true, 0, exit_source::console_close);
        // Keep the process alive until the shutdown is done.
        auto stop = stopping.get_token();
        while (current_exit_phase(app) != ExitPhase::Ready && !stop.stop_requested()) std::this_thread::sleep_for(20ms);
        return true;
    }
    default: return false;
    }
}

Result<std::unique_ptr<TerminationHandler>> make_termination_handler(const framework::AppHandle& app) {
    auto parts = std::make_shared<TerminationHandler::Parts>(TerminationHandler::Parts{.app = app});
    if (::pipe2(parts->pipe, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    std::unique_ptr<TerminationHandler> handler(new TerminationHandler(parts));
    int none = -1;
    // Claimed before the signal actions are set, so the first signal already finds the descriptor.
    // On failure `handler` is destroyed here, which closes its pipe.
    if (!g_console_signal_fd.compare_exchange_strong(none, parts->pipe[1])) return fail("another termination handler is installed");
    const int read_fd = parts->pipe[0];
    try {
        parts->thread = std::jthread([self = parts.get(), read_fd] {
            ::pthread_setname_np(::pthread_self(), "console-ctrl");
            for (;;) {
                unsigned char byte = 0;
                ssize_t n = ::read(read_fd, &byte, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0 || byte == console_stop_byte) return;
                int signal = byte;
                auto ctrl = console_ctrl_for_signal(signal);
                bool handled = false;
                guarded("console_ctrl::handler", [&] { handled = ctrl && console_handle_ctrl(*self, *ctrl); });
                if (!handled) {
                    // Unhandled: the signal's own default action.
                    ::signal(signal, SIG_DFL);
                    ::raise(signal);
                }
            }
        });
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    struct sigaction action {};
    action.sa_handler = on_console_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A failure part-way destroys `handler`, which holds the claim and so puts all three signals
    // back to their default actions and ends the thread.
    for (int signal : console_signals)
        if (::sigaction(signal, &action, nullptr) != 0) return fail(std::strerror(errno));
    return handler;
}

void install_termination_handler(const framework::AppHandle& app) {
    auto live = live_handler_of(app);
    // Held across the check and the making, so two concurrent installs for one application cannot
    // both find the slot free.
    std::lock_guard lock(live->mutex);
    if (!live->parts.expired()) return;
    auto handler = make_termination_handler(app);
    if (!handler) {
        log::error("install_termination_handler: SetConsoleCtrlHandler failed: {}", handler.error());
        return;
    }
    live->parts = (*handler)->parts_;
    std::shared_ptr<TerminationHandler> owned = std::move(*handler);
    // The step keeps the handler alive after this function returns, and its reset lets go of it
    // when the application stops.
    app.add_stop_step("termination handler", [owned]() mutable { owned.reset(); });
}

bool console_ctrl_handler(const framework::AppHandle& app, std::uint32_t ctrl_type) {
    std::shared_ptr<TerminationHandler::Parts> parts;
    if (auto live = app.state<LiveTerminationHandler>()) {
        std::lock_guard lock(live->mutex);
        // The locked pointer keeps the parts alive past the mutex, so handle runs without holding
        // it, and a destructor on another thread can still end the wait through `stopping`.
        parts = live->parts.lock();
    }
    if (!parts || ctrl_type > 6) return false;
    return parts->handle(ctrl_type);
}

} // namespace merivane::app
