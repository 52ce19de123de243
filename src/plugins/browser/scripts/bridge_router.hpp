#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/browser/scripts/telegram.hpp"
#include "plugins/browser/store.hpp"

namespace merivane::browser {
class TabService;
}

// The native end of the page bridge: a page script's post arrives as a message carrying the
// frame's address and the posted text; the router checks the tab's grant for the channel and the
// frame the engine reports (never the address the page claims) and hands the payload on.
namespace merivane::browser::scripts {

// A message of the page hook: its name and its arguments [frame address, posted text].
struct PageMessage {
    std::string name;
    std::optional<std::vector<std::string>> args;
};

// The frame a message came from, as the engine knows it.
struct PostingFrame {
    bool main_frame = false;
    std::string url;
};

struct BridgeHandlers {
    telegram::TelegramSinks telegram;
};

// False when the message is not the bridge's (another name); true otherwise, also when dropped.
// Main thread.
bool on_process_message(TabService& service, const SharedTabId& tab_id_cell, const std::optional<PostingFrame>& frame,
                        const std::optional<PageMessage>& message, const BridgeHandlers& handlers);

// Makes the engine's page posts reach the router for the service's tabs, with the handlers of the
// service's environment (filled at assembly; none or empty members drop). Main thread, as the
// engine's handler is (checked there).
void install_page_bridge(platform::engine::Engine& engine, std::weak_ptr<TabService> service);

// Stores a reported scroll position (rounded, clamped) as the tab's scroll point.
void handle_scroll(TabService& service, std::string_view tab_id, const wire::JsonValue& payload);

} // namespace merivane::browser::scripts
