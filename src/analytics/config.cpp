/*
 * Works out the collector's key and host from environment variables with build settings behind
 * them, and yields nothing unless both are found. Each value passes through the same choice, check
 * and trim.
 */
#include "analytics/config.hpp"

#include "support/env.hpp"
#include "support/json/utf8.hpp"

namespace merivane::analytics {

namespace {

// Build settings; empty means no built-in value.
constexpr std::string_view kDefaultKey = MERIVANE_POSTHOG_DEFAULT_KEY;
constexpr std::string_view kDefaultHost = MERIVANE_POSTHOG_DEFAULT_HOST;

} // namespace

std::string trim_white_space(std::string_view text) { return std::string(wire::utf8::trim_white_space(text)); }

namespace {

std::optional<std::string> variable(const char* name) {
    auto value = env::get(name);
    // Counting as unset, invalid text lets the built-in value take over, while a blank but valid
    // one does not.
    if (value && !wire::utf8::valid(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> built_in(std::string_view value) {
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

} // namespace

std::optional<std::string> env_value_or_default(std::optional<std::string> value, std::optional<std::string> fallback) {
    auto chosen = value ? std::move(value) : std::move(fallback);
    // Checked here too because the fallback has not passed through variable().
    if (!chosen || !wire::utf8::valid(*chosen)) return std::nullopt;
    auto trimmed = trim_white_space(*chosen);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::optional<CollectorOptions> analytics_collector_options() {
    auto key = env_value_or_default(variable("MERIVANE_POSTHOG_PROJECT_KEY"), built_in(kDefaultKey));
    if (!key) return std::nullopt;
    auto host = env_value_or_default(variable("MERIVANE_POSTHOG_HOST"), built_in(kDefaultHost));
    if (!host) return std::nullopt;
    while (!host->empty() && host->back() == '/') host->pop_back();
    // The trailing slashes are gone because the collector appends a path that starts with one. A
    // host made only of slashes is empty by now and is refused by Collector::create. Time-outs and
    // sizes keep their defaults.
    CollectorOptions options;
    options.api_key = std::move(*key);
    options.host = std::move(*host);
    return options;
}

} // namespace merivane::analytics
