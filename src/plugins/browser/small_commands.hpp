#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/browser/environment.hpp"
#include "plugins/browser/tab_service.hpp"
#include "types/browser/browser_events.hpp"

namespace merivane::commands {
class CommandRegistry;
}

// The small browser commands: address display, a tab's mute state.
namespace merivane::browser {

inline constexpr std::string_view kMuteStateFailure = "Failed to read tab mute state";

using UrlPresentations = std::vector<std::optional<types::events::BrowserUrlPresentation>>;

// One entry per address, in order; nothing while the application shuts down or when the main
// thread refused the work. Without an engine the addresses are presented on the caller's thread.
std::optional<UrlPresentations> format_browser_urls(const TabService* service, const BrowserEnvironment& env,
                                                    const std::vector<std::string>& urls);

// The tab's audio mute flag read on the main thread; nothing for a tab without a usable browser
// (unknown, closing, suspended, half-built) or when the engine refused the work.
std::optional<bool> tab_is_muted(const TabService& service, std::string_view id);

class BrowserState;

// Bodies of "format_browser_urls", "execute_browser_script" and "is_mute", over the state's tab service.
void register_small_browser_commands(commands::CommandRegistry& registry, std::shared_ptr<const BrowserState> state,
                                     std::shared_ptr<const BrowserEnvironment> env);

} // namespace merivane::browser
