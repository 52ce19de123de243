#include "monitoring/crash_keys.hpp"

#include <atomic>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "monitoring/consent.hpp"
#include "monitoring/crash_reporter.hpp"
#include "platform/crash/engine_crash_keys.hpp"

namespace merivane::monitoring {

namespace {

// The engine distribution the program is built against, and its archive's SHA-1.
constexpr std::string_view kEngineDistribution =
    "cef_binary_150.0.10+g8042e43+chromium-150.0.7871.101_windows64_minimal.tar.bz2";
constexpr std::string_view kEngineDistributionSha = "d3874d166fa34038dbb3d84ee9e1a82846aa7016";

std::atomic<bool> g_keys_enabled{false};

} // namespace

void set_crash_key(std::string_view key, std::string_view value) {
    if (!g_keys_enabled.load(std::memory_order_acquire)) return;
    platform::crash::set_engine_crash_key(key, value);
}

void enable_crash_reporting(std::string_view exit_phase, bool russian_locale, std::string_view session_stamp) {
    if (!platform::crash::engine_crash_reporting_enabled()) {
        spdlog::warn("[crash_reporting] disabled: crash_reporter.cfg was not picked up or this CEF build ships without crashpad");
        return;
    }
    g_keys_enabled.store(true, std::memory_order_release);
    set_crash_key("app_version", MERIVANE_VERSION);
    set_crash_key("cef_dist", kEngineDistribution);
    set_crash_key("cef_dist_sha", kEngineDistributionSha);
    set_crash_key("locale", russian_locale ? "ru-RU" : "en-US");
    set_crash_key("session_log", session_stamp);
    set_crash_key("exit_phase", exit_phase);
    spdlog::info("[crash_reporting] enabled for {}", MERIVANE_VERSION);
}

void crash_reporter_configure_scope() {
    auto client = bound_crash_reporter();
    if (!client || !client->enabled()) return;
    // nlohmann::json (not the ordered alias) keeps its keys sorted.
    nlohmann::json scope = nlohmann::json::object();
    scope["release"] = client->release().empty() ? nlohmann::json() : nlohmann::json(client->release());
    scope["environment"] = client->environment().empty() ? nlohmann::json() : nlohmann::json(client->environment());
    if (auto id = crash_report_user_id()) scope["user"] = {{"id", *id}};
    set_crash_key("sentry", scope.dump());
}

void log_crash_reporter_setup() {
    auto client = bound_crash_reporter();
    if (client && client->enabled())
        spdlog::info("[monitoring] Sentry включён: release={}, environment={}", client->release(), client->environment());
    else
        spdlog::warn("[monitoring] DSN из MERIVANE_SENTRY_* не разобран; Sentry выключен");
}

std::optional<std::string> crash_key(std::string_view key) { return platform::crash::engine_crash_key(key); }

void reset_crash_keys() { g_keys_enabled.store(false, std::memory_order_release); }

} // namespace merivane::monitoring
