#pragma once

#include <memory>
#include <string_view>

#include "platform/engine/engine.hpp"

// Whether a tab plays sound and whether it is muted, read from the audio indicator extension's
// toolbar badge ("A" started, "M" muted, case-sensitive, anywhere in the text) and told to the
// pages as "browser-audio-state" when a tab's pair changed. The last pair of every tab id is kept
// by the extension state.
namespace merivane::browser::extensions {

class Extensions;

inline constexpr std::string_view kAudioIndicatorExtensionId = platform::engine::kAudioStateExtensionId;

// Any thread: reads the badge for `browser` (maybe nothing) on the main thread and reports its tab.
void extension_audio_state(const Extensions& extensions, platform::engine::Ref<platform::engine::Browser> browser);

struct TabAudioStates;
// An empty store of pairs, one per extension state.
std::shared_ptr<TabAudioStates> make_tab_audio_states();

} // namespace merivane::browser::extensions
