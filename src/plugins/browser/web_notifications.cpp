#include "plugins/browser/web_notifications.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "plugins/browser/tab_service.hpp"

namespace merivane::browser {

namespace {

std::string_view trim_web_scope(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

} // namespace

WebNotificationRoute route_web_notification(const TabService& service, const ShownWebNotification& shown,
                                            const std::optional<std::string>& active_context) {
    if (shown.browser_id)
        if (auto tab = service.tab_identity_for_browser(*shown.browser_id)) {
            if (tab->context_id) return {tab->context_id, tab->id};
            if (tab->profile_id == kMessengerProfileId) return {std::nullopt, tab->id};
            return {};
        }
    auto matching = trim_web_scope(shown.scope);
    if (matching.empty()) matching = shown.origin;
    if (matching.empty()) return {};
    const auto candidates = service.tabs_with_url_prefix(matching);
    std::set<std::string> contexts;
    for (const auto& tab : candidates)
        if (tab.context_id) contexts.insert(*tab.context_id);
    if (contexts.empty()) {
        if (candidates.size() == 1) return {std::nullopt, candidates.front().id};
        return {};
    }
    if (contexts.size() == 1) return {*contexts.begin(), std::nullopt};
    if (active_context && contexts.contains(*active_context)) return {*active_context, std::nullopt};
    return {};
}

} // namespace merivane::browser
