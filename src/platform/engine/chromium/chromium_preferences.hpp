#pragma once

// The Chromium engine's preferences: the few the program sets, each with its type, written through
// chrome://settings' settingsPrivate API in a hidden page of the profile's browser process (so
// Chromium validates and keeps them in the profile). Area-internal; main thread only.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/engine/chromium/chromium_process.hpp"

namespace merivane::platform::engine::chromium {

// A known name with a value of its type, or why not: "Unknown preference: <name>", marked
// kUnknownPreference, for a name the engine does not set (any other is refused before it reaches
// Chromium).
Result<> check_preference(std::string_view name, const PrefValue& value);

// Sets a checked preference in the profile of `process`; Chromium's refusal is logged (a warning
// naming the preference and its value) since it answers after the caller returned.
Result<> set_process_preference(const std::shared_ptr<ChromiumProcess>& process, std::string_view name,
                                const PrefValue& value);

// Runs `stored` once on the main thread when the preferences set in `process` so far are answered
// (stored or refused), its process ended, or after kStoreWaitMs.
void when_process_preferences_stored(const std::shared_ptr<ChromiumProcess>& process, std::function<void()> stored);

// The global preferences: each browser process keeps its own, so a global one is set in every
// running process and in each one started later.
class ChromiumPreferenceManager final : public PreferenceManager {
public:
    using Processes = std::function<std::vector<std::shared_ptr<ChromiumProcess>>()>;
    explicit ChromiumPreferenceManager(Processes processes) : processes_(std::move(processes)) {}
    Result<> set_preference(std::string_view name, const PrefValue& value) override;
    // A process that has just started gets the global preferences set so far.
    void apply_to(const std::shared_ptr<ChromiumProcess>& process) const;
    // Waits for the preferences of every running process, the profiles' own too.
    void when_stored(std::function<void()> stored) override;

    // How long the settings page stays open after its last use.
    static constexpr std::int64_t kIdleMs = 5000;
    // How long a wait for stored preferences lasts before it goes on without them.
    static constexpr std::int64_t kStoreWaitMs = 20000;

private:
    Processes processes_;
    std::vector<std::pair<std::string, PrefValue>> values_;
    ThreadChecker main_thread_; // bound by the first call
};

} // namespace merivane::platform::engine::chromium
