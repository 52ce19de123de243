#include "app/console_ctrl.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <spdlog/spdlog.h>

#include "app/app_exit.hpp"
#include "app/panic_guard.hpp"

namespace merivane::app {
namespace {

using namespace std::chrono_literals;

std::once_flag g_handle_once;
std::optional<framework::AppHandle> g_handle;
std::once_flag g_signals_once;
int g_signal_pipe[2] = {-1, -1};

// Async-signal-safe: only hands the signal number to the handler thread.
void on_signal(int signal) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

void signal_thread() {
    for (;;) {
        unsigned char byte = 0;
        ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        int signal = byte;
        auto ctrl = console_ctrl_for_signal(signal);
        bool handled = false;
        guarded("console_ctrl::handler", [&] { handled = ctrl && console_ctrl_handler(*ctrl); });
        if (!handled) {
            // Unhandled: the signal's own default action.
            ::signal(signal, SIG_DFL);
            ::raise(signal);
        }
    }
}

Result<> install_signal_routing() {
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    try {
        std::thread(signal_thread).detach();
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        if (::sigaction(signal, &action, nullptr) != 0) return fail(std::strerror(errno));
    return {};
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

void install_termination_handler(const framework::AppHandle& app) {
    std::call_once(g_handle_once, [&] { g_handle = app; });
    std::call_once(g_signals_once, [] {
        if (auto installed = install_signal_routing(); !installed)
            spdlog::error("install_termination_handler: SetConsoleCtrlHandler failed: {}", installed.error());
    });
}

bool console_ctrl_handler(std::uint32_t ctrl_type) {
    if (!g_handle || ctrl_type > 6) return false;
    const framework::AppHandle& app = *g_handle;
    switch (ctrl_type) {
    case 0:
    case 1: request_app_exit(app, true, 0, exit_source::console_ctrl_c); return true;
    case 2:
    case 5:
    case 6:
        request_app_exit(app, true, 0, exit_source::console_close);
        // Keep the process alive until the shutdown is done.
        while (current_exit_phase() != ExitPhase::Ready) std::this_thread::sleep_for(50ms);
        return true;
    default: return false;
    }
}

} // namespace merivane::app
