/*
 * Reports a panic or an uncaught exception on the way to abort. The installed hook writes the text
 * and backtrace to stderr and the log, then to the engine's crash key and the crash-report client;
 * the terminate handler calls that hook for exceptions not yet reported and flushes the client
 * before aborting. The hook holds the Monitor weakly, so the local output still works once it is
 * gone.
 */
#include "monitoring/panic_hook.hpp"

#include <execinfo.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "monitoring/crash_event.hpp"
#include "monitoring/crash_reporter.hpp"
#include "monitoring/monitor.hpp"
#include "support/panic.hpp"

namespace merivane::monitoring {

namespace {

// A panic carries no source location in this program; the innermost frames of the backtrace
// show where it was raised.
constexpr std::string_view kUnknownLocation = "<unknown>";
constexpr std::string_view kUnknownPayload = "<panic payload of unknown type>";
constexpr std::string_view kPanicLogger = "panic";

std::string capture_backtrace() {
    void* frames[64];
    int n = backtrace(frames, 64);
    // May return null when memory runs out, in which case the raw addresses are printed. The
    // strings share one allocation with the array, so the single free below releases them all.
    char** symbols = backtrace_symbols(frames, n);
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (!out.empty()) out += '\n';
        out += fmt::format("{:>4}: {}", i, symbols ? symbols[i] : fmt::format("{}", frames[i]));
    }
    std::free(symbols);
    return out;
}

void report_panic(Monitor* monitor, const std::string& payload) {
    std::string text = panic_text(std::string(kUnknownLocation), current_thread_name(), payload);
    std::string trace = capture_backtrace();

    // Goes out in one write, ahead of the steps that need the logger or the client.
    std::string out = fmt::format("{}\n{}\n", text, trace);
    (void)std::fwrite(out.data(), 1, out.size(), stderr);

    // The clone shares the default logger's sinks but is named "panic", which
    // crash_report_log_filter ignores; under another name the panic could be captured a second
    // time through the log.
    if (auto logger = spdlog::default_logger(); logger && logger->level() != spdlog::level::off)
        logger->clone(std::string(kPanicLogger))->error("{}\n{}", text, trace);

    if (!monitor) return;
    monitor->set_crash_key("last_panic", text);

    if (auto client = monitor->client()) {
        Json event = new_event("fatal");
        event["logger"] = std::string(kPanicLogger);
        event["exception"] = Json{
            {"values", Json::array({Json{{"type", "panic"},
                                         {"value", text},
                                         {"mechanism", Json{{"type", "panic"}, {"handled", false}}}}})}};
        client->capture_event(std::move(event));
    }
}

// A Panic was reported when it was raised; any other uncaught exception is reported here, through
// the process's panic hook (the terminate handler has no context of its own).
[[noreturn]] void terminate_handler() {
    // Fetched before the exception is looked at, since before_abort must run even when there is
    // none, as after a direct call to std::terminate.
    auto hook = panic_hook();
    if (auto e = std::current_exception()) {
        try {
            // Rethrowing is how the exception's type is recovered; the Panic clause comes first so
            // that it is not reported twice.
            std::rethrow_exception(e);
        } catch (const Panic&) {
        } catch (const std::exception& ex) {
            if (hook.report) hook.report(ex.what());
        } catch (...) {
            if (hook.report) hook.report(std::string(kUnknownPayload));
        }
    }
    // Abort runs no destructors, so events still queued in the client have to be flushed here.
    if (hook.before_abort) hook.before_abort();
    std::fflush(stderr);
    std::abort();
}

} // namespace

std::string panic_text(const std::string& location, const std::string& thread, const std::string& payload) {
    return fmt::format("panic at {} in thread '{}': {}", location, thread, payload);
}

std::string current_thread_name() {
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0 || name[0] == '\0') return "<unnamed>";
    return name;
}

void install_panic_hook(std::weak_ptr<Monitor> monitor) {
    // The temporary from lock() lives until report_panic returns, so the raw pointer stays valid
    // for the whole call; it is null once the Monitor is gone.
    set_panic_hook({.report = [monitor](const std::string& message) { report_panic(monitor.lock().get(), message); },
                    .before_abort = [monitor] {
                        auto held = monitor.lock();
                        if (auto client = held ? held->client() : nullptr) client->flush(client->shutdown_timeout());
                    }});
    std::set_terminate(&terminate_handler);
}

} // namespace merivane::monitoring
