/*
 * Checks a preference against a short table of names and types, then writes it by evaluating a
 * setPref call in the process's settings page. The answer comes after the setter has returned, so
 * a successful result means only that the call was handed over. Each process counts its unanswered
 * calls in preferences_queued, and the answer that brings the count to zero runs the callbacks in
 * preferences_waiting. The manager's global values and a request context's own go through the same
 * function and share that count.
 */
#include "platform/engine/chromium/chromium_preferences.hpp"

#include <fmt/format.h>

#include "platform/engine/chromium/chromium_browser.hpp"
#include "platform/engine/chromium/chromium_settings_page.hpp"
#include "support/log.hpp"

namespace merivane::platform::engine::chromium {

namespace {

enum class PrefKind { Integer, Boolean };

struct KnownPreference {
    std::string_view name;
    PrefKind kind;
};

// Every preference the program sets; Chromium's settings page accepts each of them.
constexpr KnownPreference kKnownPreferences[] = {
    {"performance_tuning.battery_saver_mode.state", PrefKind::Integer},
    {"session.restore_on_startup", PrefKind::Integer},
    {"download_bubble.partial_view_enabled", PrefKind::Boolean},
    {"download.prompt_for_download", PrefKind::Boolean},
};

constexpr std::string_view kSettingsPage = "chrome://settings/";
constexpr std::string_view kSettingsReady = "!!(globalThis.chrome && chrome.settingsPrivate)";

// Used for the log lines only; the script gets its value from a Json instead.
std::string value_text(const PrefValue& value) {
    if (const auto* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
    return std::to_string(std::get<std::int32_t>(value));
}

} // namespace

// The type must match exactly, as nothing is converted: session.restore_on_startup with true fails
// with "session.restore_on_startup takes an integer". Only an unlisted name carries the
// kUnknownPreference mark.
Result<> check_preference(std::string_view name, const PrefValue& value) {
    for (const auto& known : kKnownPreferences) {
        if (known.name != name) continue;
        const bool boolean = std::holds_alternative<bool>(value);
        if (boolean != (known.kind == PrefKind::Boolean))
            return fail(fmt::format("{} takes {}", name, known.kind == PrefKind::Boolean ? "a boolean" : "an integer"));
        return {};
    }
    return fail(Error::marked(kUnknownPreference, Error(fmt::format("Unknown preference: {}", name))));
}

Result<> set_process_preference(const std::shared_ptr<ChromiumProcess>& process, std::string_view name, const PrefValue& value) {
    TRY(check_preference(name, value));
    if (!process || process->ended) return fail("the profile's browser process has ended");
    // Made on the first preference and kept on the process, so later ones reuse the same page
    // object.
    if (!process->settings_page)
        process->settings_page = std::make_shared<SettingsPage>(process, std::string(kSettingsPage), std::string(kSettingsReady),
                                                                ChromiumPreferenceManager::kIdleMs);
    const Json json_value = std::holds_alternative<bool>(value) ? Json(std::get<bool>(value)) : Json(std::get<std::int32_t>(value));
    // Counted before the call is handed over, so that the answer's decrement always has its own
    // increment to undo.
    ++process->preferences_queued;
    // Name and value are dumped as JSON, which quotes and escapes the name as a script literal.
    // The callback holds the process weakly, so a late answer does not keep it alive.
    process->settings_page->evaluate(
        fmt::format("chrome.settingsPrivate.setPref({}, {})", Json(std::string(name)).dump(), json_value.dump()),
        [name = std::string(name), text = value_text(value), weak = std::weak_ptr<ChromiumProcess>(process)](Result<Json> set) {
            if (!set) log::warn("[engine] Chromium did not set {}={}: {}", name, text, set.error().message());
            else if (*set != Json(true)) log::warn("[engine] Chromium refused {}={}", name, text);
            auto p = weak.lock();
            // With two calls queued, the first answer leaves 1 and returns; the second reaches 0
            // and goes on to the waiters. A refusal or an error counts as an answer too.
            if (!p || p->preferences_queued == 0 || --p->preferences_queued > 0) return;
            // The list is emptied before its callbacks run, so one that starts another wait does
            // not change the vector being walked.
            for (auto& waiting : std::exchange(p->preferences_waiting, {})) waiting();
        });
    return {};
}

void when_process_preferences_stored(const std::shared_ptr<ChromiumProcess>& process, std::function<void()> stored) {
    if (process) process->main_thread.assert_on_owner_or_bind("when_process_preferences_stored");
    // With nothing to wait for, the callback runs before this function returns.
    if (!process || process->ended || process->preferences_queued == 0) return stored();
    // Shared by the answer and the timer: whichever comes first takes the function out, and the
    // other finds it empty and does nothing.
    auto once = std::make_shared<std::function<void()>>(std::move(stored));
    process->preferences_waiting.push_back([once] {
        if (auto go = std::exchange(*once, {})) go();
    });
    // A settings page that never answers holds nobody for ever; a loop without timers (some
    // tests') gives the wait no bound.
    (void)process->impl_post_delayed(
        [once, profile = process->profile_id] {
            auto go = std::exchange(*once, {});
            if (!go) return;
            log::warn("[engine] the preferences of profile '{}' were not stored within {} ms; going on without them", profile,
                      ChromiumPreferenceManager::kStoreWaitMs);
            go();
        },
        ChromiumPreferenceManager::kStoreWaitMs);
}

Result<> ChromiumPreferenceManager::set_preference(std::string_view name, const PrefValue& value) {
    main_thread_.assert_on_owner_or_bind("ChromiumPreferenceManager::set_preference");
    // Checked before it is recorded, so a refused value never reaches values_ and the processes
    // started later.
    TRY(check_preference(name, value));
    // Keeps one entry per name, the latest value, now last in the order apply_to follows.
    std::erase_if(values_, [&](const auto& v) { return v.first == name; });
    values_.emplace_back(std::string(name), value);
    for (const auto& process : processes_())
        if (!process->ended) TRY(set_process_preference(process, name, value));
    return {};
}

// A failure is logged and the loop goes on, so one preference does not hold back the rest.
void ChromiumPreferenceManager::apply_to(const std::shared_ptr<ChromiumProcess>& process) const {
    main_thread_.assert_on_owner_or_bind("ChromiumPreferenceManager::apply_to");
    for (const auto& [name, value] : values_)
        if (auto set = set_process_preference(process, name, value); !set)
            log::warn("[engine] the global preference {} was not set in a new browser process: {}", name, set.error());
}

void ChromiumPreferenceManager::when_stored(std::function<void()> stored) {
    main_thread_.assert_on_owner_or_bind("ChromiumPreferenceManager::when_stored");
    const auto processes = processes_();
    // One answer per process, and this call's own, which ends the count once all are asked.
    auto left = std::make_shared<std::size_t>(processes.size() + 1);
    auto done = std::make_shared<std::function<void()>>(std::move(stored));
    // With two processes the count starts at 3. Even if both answer inside the loop, 1 remains
    // until the call after it, so the callback cannot run early. With no process that last call
    // runs it at once.
    auto one = [left, done] {
        if (--*left == 0) (*done)();
    };
    for (const auto& process : processes) when_process_preferences_stored(process, one);
    one();
}

// Reaches this context's process alone and is not recorded among the manager's global values.
Result<> ChromiumRequestContext::set_preference(std::string_view name, const PrefValue& value) {
    return set_process_preference(process_, name, value);
}

void ChromiumRequestContext::when_stored(std::function<void()> stored) {
    when_process_preferences_stored(process_, std::move(stored));
}

} // namespace merivane::platform::engine::chromium
