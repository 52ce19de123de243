/*
 * Reads the indicator extension's badge for a browser, turns its text into a started/muted pair
 * and emits an event when that pair is new for the tab. A call from another thread is posted to
 * the main thread with shared ownership of the host and the store, so both outlive the caller.
 */
#include "plugins/browser/extensions/audio_state.hpp"

#include "support/log.hpp"

#include <map>
#include <mutex>
#include <string>

#include "plugins/browser/extensions/manager.hpp"

namespace merivane::browser::extensions {

namespace engine = platform::engine;

struct TabAudioStates {
    struct Pair {
        bool is_started = false;
        bool is_muted = false;
        friend bool operator==(const Pair&, const Pair&) = default;
    };
    std::mutex mutex;
    std::map<std::string, Pair, std::less<>> by_tab;
};

namespace {

// Main thread.
void update_audio_state(const ExtensionHost& host, TabAudioStates& states, engine::Ref<engine::Browser> browser) {
    // Without a manager or a badge both flags stay false, so a tab whose badge disappears is
    // reported as stopped and unmuted. The text "AM" sets both.
    TabAudioStates::Pair pair;
    if (auto manager = host.manager())
        if (auto badge = manager->action_badge(browser, kAudioIndicatorExtensionId)) {
            pair.is_started = badge->text.find('A') != std::string::npos;
            pair.is_muted = badge->text.find('M') != std::string::npos;
        }
    // A tab without a context leaves no entry, so its pair still counts as new once it has one.
    auto owner = host.tab_for_browser(browser->identifier());
    if (!owner || !owner->context_id) {
        log::debug("[audio] owning tab has no context; skip");
        return;
    }
    {
        std::lock_guard lock(states.mutex);
        // The first pair of a tab is reported even when both flags are false. Texts "A", "AM",
        // "AM" in a row give two events.
        auto [it, added] = states.by_tab.try_emplace(owner->id, pair);
        if (!added) {
            if (it->second == pair) return;
            it->second = pair;
        }
    }
    log::debug("[audio] tab id={} context={} is_started={} is_muted={}", owner->id, *owner->context_id,
               pair.is_started, pair.is_muted);
    // The lock is released by now, so a listener that comes back into this code does not meet it
    // held.
    host.emit_audio_state(
        {.id = owner->id, .context_id = *owner->context_id, .is_started = pair.is_started, .is_muted = pair.is_muted});
}

} // namespace

void extension_audio_state(const Extensions& extensions, engine::Ref<engine::Browser> browser) {
    if (!browser) {
        log::debug("[audio] action update without owning tab; ignored");
        return;
    }
    auto host = extensions.host();
    auto states = extensions.audio_states();
    if (host->on_main()) {
        update_audio_state(*host, *states, std::move(browser));
        return;
    }
    // A refused post keeps the task, and with it the browser, unrun: the dispatcher logs it.
    host->run_on_main([host, states, browser = std::move(browser)]() mutable {
        update_audio_state(*host, *states, std::move(browser));
    });
}

std::shared_ptr<TabAudioStates> make_tab_audio_states() { return std::make_shared<TabAudioStates>(); }

} // namespace merivane::browser::extensions
