#pragma once

#include <string>
#include <string_view>

#include "platform/engine/engine.hpp"

namespace merivane::browser {

class TabService;

// The page context menu of tab (and popup) browsers: the engine's items the program does not
// offer are removed, separators tidied, and with a selection in an active context one item of
// our own, "Ask AI", sends the selected text to the main window.
inline constexpr int kAskAiCommandId = 26500;
inline constexpr std::size_t kSelectionLimit = 4096; // characters sent at most

// The selection as sent: Unicode white space trimmed at both ends, then at most `kSelectionLimit`
// characters (a character outside the basic plane counts as one).
std::string trimmed_selection(std::string_view text);

void on_before_context_menu(TabService& service, platform::engine::Ref<platform::engine::ContextMenuParams> params,
                            platform::engine::Ref<platform::engine::MenuModel> model);
bool on_context_menu_command(TabService& service, platform::engine::Ref<platform::engine::Browser> browser,
                             platform::engine::Ref<platform::engine::ContextMenuParams> params, int command_id);

} // namespace merivane::browser
