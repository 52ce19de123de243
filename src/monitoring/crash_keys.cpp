/*
 * Attaches key/value annotations to the browser engine's crash reports through engine_keys_.
 * Writes are dropped until enable_crash_reporting finds the engine's reporting active and sets
 * keys_enabled_. configure_scope adds release, environment and user as one JSON value, so it has
 * an effect only after that step and once a client is bound.
 */
#include "monitoring/monitor.hpp"

#include <nlohmann/json.hpp>

#include "generated/version.hpp"
#include "monitoring/crash_reporter.hpp"
#include "platform/crash/engine_crash_keys.hpp"
#include "support/log.hpp"

namespace merivane::monitoring {

namespace {

// The engine distribution the program is built against, and its archive's SHA-1.
constexpr std::string_view kEngineDistribution =
    "cef_binary_150.0.10+g8042e43+chromium-150.0.7871.101_windows64_minimal.tar.bz2";
// Belongs to the archive named above, so the two constants change together.
constexpr std::string_view kEngineDistributionSha = "d3874d166fa34038dbb3d84ee9e1a82846aa7016";

} // namespace

void Monitor::set_crash_key(std::string_view key, std::string_view value) {
    // The acquire load pairs with the release store in enable_crash_reporting: a thread that sees
    // true also sees what was written before the store.
    if (!keys_enabled_.load(std::memory_order_acquire)) return;
    engine_keys_->set(key, value);
}

void Monitor::enable_crash_reporting(std::string_view exit_phase, bool russian_locale, std::string_view session_stamp) {
    if (!engine_keys_->reporting_enabled()) {
        log::warn("[crash_reporting] disabled: crash_reporter.cfg was not picked up or this CEF build ships without crashpad");
        return;
    }
    // The flag goes up before the writes below, because set_crash_key drops everything while it is
    // false.
    keys_enabled_.store(true, std::memory_order_release);
    set_crash_key("app_version", generated::app_version);
    set_crash_key("cef_dist", kEngineDistribution);
    set_crash_key("cef_dist_sha", kEngineDistributionSha);
    set_crash_key("locale", russian_locale ? "ru-RU" : "en-US");
    set_crash_key("session_log", session_stamp);
    set_crash_key("exit_phase", exit_phase);
    log::info("[crash_reporting] enabled for {}", generated::app_version);
}

void Monitor::configure_scope() {
    auto bound = client();
    if (!bound || !bound->enabled()) return;
    // nlohmann::json (not the ordered alias) keeps its keys sorted.
    nlohmann::json scope = nlohmann::json::object();
    // An empty release or environment is written as null, so the member is still present, as in
    // {"environment":"release","release":null}. The user, in contrast, is left out when there is
    // no id.
    scope["release"] = bound->release().empty() ? nlohmann::json() : nlohmann::json(bound->release());
    scope["environment"] = bound->environment().empty() ? nlohmann::json() : nlohmann::json(bound->environment());
    if (auto id = user_id()) scope["user"] = {{"id", *id}};
    set_crash_key("sentry", scope.dump());
}

// Reads from the engine without looking at keys_enabled_.
std::optional<std::string> Monitor::crash_key(std::string_view key) const { return engine_keys_->get(key); }

// A null client, which is what a failed init_crash_reporter returns, takes the warning branch.
void log_crash_reporter_setup(const std::shared_ptr<CrashReporter>& client) {
    if (client && client->enabled())
        log::info("[monitoring] Sentry включён: release={}, environment={}", client->release(), client->environment());
    else
        log::warn("[monitoring] DSN из MERIVANE_SENTRY_* не разобран; Sentry выключен");
}

} // namespace merivane::monitoring
