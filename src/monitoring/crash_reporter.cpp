#include "monitoring/crash_reporter.hpp"

#include <cstdio>
#include <exception>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "support/panic.hpp"

namespace merivane::monitoring {

namespace {

std::mutex g_keys_mutex;
std::map<std::string, std::string>& keys() {
    static std::map<std::string, std::string> k;
    return k;
}

void panic_hook(const std::string& message) {
    set_crash_key("last_panic", message);
}

void terminate_handler() {
    if (auto e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const Panic& p) {
            std::fprintf(stderr, "panic: %s\n", p.what());
        } catch (const std::exception& ex) {
            set_crash_key("last_panic", ex.what());
            std::fprintf(stderr, "terminate: %s\n", ex.what());
        } catch (...) {
            std::fprintf(stderr, "terminate: unknown exception\n");
        }
    }
    std::fflush(stderr);
    std::abort();
}

// Offers every formatted record to the crash reporter as its most recent breadcrumb.
class BreadcrumbSink : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        set_crash_key("last_log", std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
};

} // namespace

CrashReporterHandle init_crash_reporter() {
    return CrashReporterHandle(new CrashReporter, [](CrashReporter* r) { delete r; });
}

void close_crash_reporter(CrashReporterHandle handle) { handle.reset(); }

void install_panic_hook() {
    set_panic_hook(&panic_hook);
    std::set_terminate(&terminate_handler);
}

void set_crash_key(const std::string& key, const std::string& value) {
    std::lock_guard lock(g_keys_mutex);
    keys()[key] = value;
}

std::optional<std::string> crash_key(const std::string& key) {
    std::lock_guard lock(g_keys_mutex);
    auto it = keys().find(key);
    if (it == keys().end()) return std::nullopt;
    return it->second;
}

void enable_crash_reporting(const std::string& exit_phase) {
    set_crash_key("exit_phase", exit_phase);
    set_crash_key("version", MERIVANE_VERSION);
    set_crash_key("distribution", "linux-x86_64");
}

void crash_reporter_configure_scope() { set_crash_key("release", std::string("merivane@") + MERIVANE_VERSION); }

std::shared_ptr<spdlog::logger> crash_reporter_log_integration(std::shared_ptr<spdlog::logger> logger) {
    auto sinks = logger->sinks();
    sinks.push_back(std::make_shared<BreadcrumbSink>());
    auto wrapped = std::make_shared<spdlog::logger>(logger->name(), sinks.begin(), sinks.end());
    wrapped->set_level(logger->level());
    wrapped->flush_on(logger->flush_level());
    return wrapped;
}

} // namespace merivane::monitoring
