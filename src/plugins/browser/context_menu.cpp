/*
 * Cuts the engine's context menu down to the offered items, adds the item that sends the selected
 * text, and handles that item when it is chosen. `on_before_context_menu` shapes the menu in
 * place; `on_context_menu_command` later gets the chosen id, reads the selection afresh from its
 * own params and emits it as an event. Nothing is kept between the two calls: they share the
 * command id alone.
 */
#include "plugins/browser/context_menu.hpp"

#include "support/log.hpp"

#include <array>

#include "plugins/browser/active_context.hpp"
#include "plugins/browser/tab_service.hpp"

namespace merivane::browser {

namespace {

namespace engine = platform::engine;

constexpr std::string_view kAskAiKey = "contextMenu.askAi";
constexpr int kSeparatorType = 4;
constexpr std::uint32_t kSelectionFlag = 16;
constexpr std::array<int, 13> kRemovedItems = {35011, 35004, 35002, 50162, 50100, 50102, 50103,
                                               50123, 50127, 50108, 50174, 50191, 51034};

// One UTF-8 character starting at `i`: its code point and length (a broken byte counts alone).
std::pair<char32_t, std::size_t> menu_utf8_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (len == 1 || i + len > s.size()) return {b, 1};
    char32_t cp = b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {cp, len};
}

bool menu_is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::string trimmed_selection(std::string_view text) {
    std::size_t begin = 0, end = 0, i = 0;
    bool seen = false;
    std::vector<std::size_t> starts;
    while (i < text.size()) {
        auto [cp, len] = menu_utf8_at(text, i);
        // White space moves neither mark, so inner spaces stay: "  ab c " gives begin 2 and end 6,
        // thus "ab c".
        if (!menu_is_space(cp)) {
            if (!seen) begin = i;
            seen = true;
            end = i + len;
        }
        i += len;
    }
    if (!seen) return {};
    std::size_t count = 0, at = begin;
    // Counts characters, not bytes, from the first kept one, so the cut never splits a character.
    while (at < end && count < kSelectionLimit) {
        at += menu_utf8_at(text, at).second;
        ++count;
    }
    return std::string(text.substr(begin, at - begin));
}

void on_before_context_menu(TabService& service, engine::Ref<engine::ContextMenuParams> params,
                            engine::Ref<engine::MenuModel> model) {
    if (!model) {
        log::error("BrowserContextMenuHandler::on_before_context_menu: model is None");
        return;
    }
    // Items go before the separators are tidied, as removing them is what leaves separators side
    // by side or last.
    for (int id = 49000; id <= 50000; ++id) model->remove(id);
    for (int id : kRemovedItems) model->remove(id);
    for (std::size_t i = 0; i < model->count(); ++i) {
        if (model->type_at(i) != kSeparatorType) continue;
        while (i + 1 < model->count() && model->type_at(i + 1) == kSeparatorType) model->remove_at(i + 1);
        // A separator with nothing after it goes too, so the one added below never follows
        // another.
        if (i + 1 == model->count()) {
            model->remove_at(i);
            break;
        }
    }
    if (!service.environment().active_context->active_context_id()) return;
    if (!params || (params->type_flags() & kSelectionFlag) == 0) return;
    if (model->count() > 0) model->add_separator();
    model->add_item(kAskAiCommandId, service.environment().localized_text(kAskAiKey));
    // Enabled: a disabled item could never be chosen.
    model->set_enabled(kAskAiCommandId, true);
}

bool on_context_menu_command(TabService& service, engine::Ref<engine::Browser> browser,
                             engine::Ref<engine::ContextMenuParams> params, int command_id) {
    if (command_id != kAskAiCommandId) return false;
    if (!params) {
        log::error("BrowserContextMenuHandler::on_context_menu_command: params is None");
        return false;
    }
    auto text = trimmed_selection(params->selection_text());
    // The command is ours even with nothing to send, hence true; a failed send below is also only
    // logged.
    if (text.empty()) return true;
    std::optional<std::string> tab_id;
    if (browser) tab_id = service.tab_id_for_browser(browser->identifier());
    if (auto sent = service.events().text_selection_action(
            {.tab_id = std::move(tab_id), .action = types::events::TextSelectionAction::AskAi, .text = std::move(text)});
        !sent)
        log::error("[context_menu] failed to emit text selection action: {}", sent.error().render());
    return true;
}

} // namespace merivane::browser
