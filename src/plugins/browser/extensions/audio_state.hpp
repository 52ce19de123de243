#pragma once

#include <string_view>

#include "platform/engine/engine.hpp"

// Whether a tab plays sound and whether it is muted, read from the audio indicator extension's
// toolbar badge ("A" started, "M" muted, case-sensitive, anywhere in the text) and told to the
// pages as "browser-audio-state" when a tab's pair changed. The last pair of every tab id is kept
// for the life of the process.
namespace merivane::browser::extensions {

inline constexpr std::string_view kAudioIndicatorExtensionId = "nmknceebcahnpodkkadnbfikjiddjaea";

// Any thread: reads the badge for `browser` (maybe nothing) on the UI thread and reports its tab.
void extension_audio_state(platform::engine::Ref<platform::engine::Browser> browser);

// Test-facing: forgets every stored pair, as at process start.
void reset_tab_audio_states();

} // namespace merivane::browser::extensions
