#include "plugins/notifications/system_toast.hpp"

#include <openssl/sha.h>

#include <algorithm>

#include "framework/runtime.hpp"
#include "plugins/notifications/avatar.hpp"
#include "plugins/notifications/hub.hpp"
#include "plugins/notifications/route.hpp"
#include "support/log.hpp"
#include "support/hex.hpp"
#include "support/markup.hpp"
#include "support/json/utf8.hpp"

namespace merivane::notifications {
namespace ev = types::events;

namespace {

// Decodes one scalar value at `i` (invalid bytes count as one value each).
// The character at `i` (a byte that starts none reads as U+FFFD), with `i` moved past it.
char32_t toast_decode(std::string_view s, std::size_t& i) {
    char32_t c = 0;
    i += wire::utf8::decode_lossy(s.substr(i), c);
    return c;
}

// Byte offsets of each scalar value's start.
std::vector<std::size_t> toast_char_starts(std::string_view s) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < s.size();) {
        starts.push_back(i);
        toast_decode(s, i);
    }
    return starts;
}

std::string toast_aumid(const framework::AppHandle& app) {
    auto hub = app.state<NotificationHub>();
    return hub ? hub->environment().app_id : std::string{};
}

} // namespace

std::string toast_tag(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return hex::lower({digest, 16});
}

std::optional<std::pair<std::string, std::string>> toast_tag_and_group(const ev::NotificationId& id, const ev::Audience& audience) {
    switch (audience.index()) {
    case ev::Audience::Context: return std::pair{toast_tag(id.value), toast_tag(std::get<ev::Audience::Context>(audience).context_id)};
    case ev::Audience::Everyone: return std::pair{toast_tag(id.value), std::string(kEveryoneGroup)};
    default: return std::nullopt;
    }
}

std::string truncate_toast_text(std::string_view text) {
    auto starts = toast_char_starts(text);
    if (starts.size() <= kToastTextLimit) return std::string(text);
    constexpr std::size_t keep = kToastTextLimit - 3;
    std::vector<std::size_t> kept(starts.begin(), starts.begin() + keep);
    std::size_t end = starts[keep];
    // Trailing white space goes.
    while (!kept.empty()) {
        std::size_t at = kept.back();
        if (!wire::utf8::is_white_space(toast_decode(text, at))) break;
        end = kept.back();
        kept.pop_back();
    }
    // Then a cut at the last white space, when it lies in the second half.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        std::size_t at = *it;
        if (wire::utf8::is_white_space(toast_decode(text, at))) {
            if (*it * 2 >= end) end = *it;
            break;
        }
    }
    return std::string(text.substr(0, end)) + "...";
}

std::string toast_xml(const ev::NotificationEnvelope& envelope, const std::optional<std::string>& image) {
    const auto& content = envelope.content;
    std::string title = content.title.value_or("");
    std::string xml = "<toast";
    if (envelope.route)
        xml += " activationType=\"protocol\" launch=\"" + markup::escape(notification_launch_link(*envelope.route)) + "\"";
    xml += "><visual><binding template=\"ToastGeneric\">";
    if (image)
        xml += "<image placement=\"appLogoOverride\" hint-crop=\"circle\" src=\"" + markup::escape("file:///" + *image) + "\" alt=\"" +
               markup::escape(title) + "\"/>";
    xml += "<text hint-maxLines=\"1\">" + markup::escape(title) + "</text>";
    xml += "<text>" + markup::escape(content.body.value_or("")) + "</text>";
    if (!content.source.name.empty() && content.source.name != title)
        xml += "<text placement=\"attribution\">" + markup::escape(content.source.name) + "</text>";
    xml += "</binding></visual></toast>";
    return xml;
}

void deliver_system_toast(const framework::AppHandle& app, ev::NotificationEnvelope envelope) {
    auto& c = envelope.content;
    if (c.title) c.title = truncate_toast_text(*c.title);
    if (c.body) c.body = truncate_toast_text(*c.body);
    app.runtime().spawn_blocking([app, envelope = std::move(envelope)] { show_toast(app, envelope); });
}

void show_toast(const framework::AppHandle& app, const ev::NotificationEnvelope& envelope) {
    std::optional<std::string> image;
    if (envelope.content.icon) image = materialize_avatar(app, *envelope.content.icon);
    platform::toasts::Toast toast{toast_xml(envelope, image), {}, {}};
    if (auto tagged = toast_tag_and_group(envelope.id, envelope.audience)) {
        toast.tag = tagged->first;
        toast.group = tagged->second;
    }
    auto hub = hub_of(app);
    if (!hub) return;
    auto handler = [app, id = envelope.id.value](const platform::toasts::DismissedEvent& event) { return close_handler(app, id, event); };
    if (auto shown = hub->toasts()->show(toast_aumid(app), toast, std::move(handler)); !shown)
        log::error("[show_toast] failed to show toast: {}", shown.error());
}

Result<> close_handler(const framework::AppHandle& app, const std::string& id, const platform::toasts::DismissedEvent& event) {
    if (!event.reason && !event.reason_error) return fail("0x80004003");
    if (event.reason_error) return fail(*event.reason_error);
    if (*event.reason == static_cast<int>(platform::toasts::DismissReason::UserCanceled)) {
        auto count = notification_center_dismiss(app, {id});
        log::debug("[close_handler] {} closed by the user, dismissed {}", id, count);
    }
    return {};
}

void hide_system_toasts(const framework::AppHandle& app, const std::vector<RemovedNotification>& removed) {
    std::vector<std::pair<std::string, std::string>> tagged;
    for (const auto& r : removed)
        if (auto t = toast_tag_and_group(r.id, r.audience)) tagged.push_back(std::move(*t));
    if (tagged.empty()) return;
    app.runtime().spawn_blocking([app, tagged = std::move(tagged)] { hide_toasts(app, tagged); });
}

void hide_toasts(const framework::AppHandle& app, const std::vector<std::pair<std::string, std::string>>& tagged) {
    auto hub = hub_of(app);
    if (!hub) return;
    auto& toasts = *hub->toasts();
    auto aumid = toast_aumid(app);
    if (auto listed = toasts.history(aumid); !listed) {
        log::error("[hide_toasts] failed to clear toasts: {}", listed.error());
        return;
    }
    for (const auto& [tag, group] : tagged)
        if (auto removed = toasts.remove_grouped_tag(aumid, tag, group); !removed)
            log::debug("[remove_tagged] toast {} was not removed: {}", tag, removed.error());
}

void retain_groups(const framework::AppHandle& app, const std::vector<std::string>& keep) {
    auto hub = hub_of(app);
    if (!hub) return;
    auto& toasts = *hub->toasts();
    auto aumid = toast_aumid(app);
    auto listed = toasts.history(aumid);
    if (!listed) {
        log::error("[retain_groups] failed to clear toasts: {}", listed.error());
        return;
    }
    std::vector<std::string> groups;
    for (const auto& t : *listed)
        if (!t.group.empty() && std::find(keep.begin(), keep.end(), t.group) == keep.end()) groups.push_back(t.group);
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    for (const auto& g : groups)
        if (auto removed = toasts.remove_group(aumid, g); !removed)
            log::debug("[remove_other_groups] group {} was not removed: {}", g, removed.error());
}

void spawn_system_toast_task(const framework::AppHandle& app) {
    app.runtime().spawn_blocking([app] { retain_active_context(app); });
}

void retain_active_context(const framework::AppHandle& app) {
    auto hub = app.state<NotificationHub>();
    auto active = hub ? hub->active_context() : ActiveContext{};
    switch (active.state) {
    case ActiveContext::State::Unknown: log::debug("[retain_active_context] no active context yet, kept all"); return;
    case ActiveContext::State::NoContext: retain_groups(app, {std::string(kEveryoneGroup)}); return;
    default: retain_groups(app, {std::string(kEveryoneGroup), toast_tag(active.context_id)}); return;
    }
}

} // namespace merivane::notifications
