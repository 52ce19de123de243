#include "plugins/notifications/templates.hpp"

#include "plugins/notifications/hub.hpp"

namespace merivane::notifications {

namespace {
template <class F>
auto templates_read_part(const framework::AppHandle& app, F part) -> std::optional<std::decay_t<decltype(part(std::declval<const types::args::NotificationTemplates&>()))>> {
    auto hub = hub_of(app);
    if (!hub) return std::nullopt;
    std::lock_guard lock(hub->templates_mutex);
    if (!hub->templates) return std::nullopt;
    return part(*hub->templates);
}
} // namespace

void set_notification_templates(const framework::AppHandle& app, types::args::NotificationTemplates templates) {
    auto hub = hub_of(app);
    if (!hub) return;
    std::lock_guard lock(hub->templates_mutex);
    hub->templates = std::move(templates);
}

std::optional<types::args::PasswordsImportTemplates> read_passwords_import_templates(const framework::AppHandle& app) {
    return templates_read_part(app, [](const types::args::NotificationTemplates& t) { return t.passwords_import; });
}
std::optional<types::args::AgentTemplates> read_agent_templates(const framework::AppHandle& app) {
    return templates_read_part(app, [](const types::args::NotificationTemplates& t) { return t.agent; });
}
std::optional<types::args::UpdateTemplates> read_update_templates(const framework::AppHandle& app) {
    return templates_read_part(app, [](const types::args::NotificationTemplates& t) { return t.update; });
}
std::optional<types::args::MessengerTemplates> read_messenger_templates(const framework::AppHandle& app) {
    return templates_read_part(app, [](const types::args::NotificationTemplates& t) { return t.messenger; });
}

std::string fill_placeholder(std::string text, std::string_view placeholder, std::string_view value) {
    if (placeholder.empty()) return text;
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

} // namespace merivane::notifications
