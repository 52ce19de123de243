#include "app/desktop_registration.hpp"

#include <system_error>

#include "app/app_link.hpp"
#include "app/texts.hpp"
#include "platform/desktop_bus/session_bus.hpp"
#include "platform/registry/desktop_entry.hpp"
#include "support/log.hpp"

namespace merivane::app {

Result<std::filesystem::path> register_with_desktop(std::string_view scheme, const std::filesystem::path& exe, const std::string& name) {
    const std::string handler = "x-scheme-handler/" + std::string(scheme);
    platform::registry::DesktopEntry entry{
        .id = std::string(desktop_entry_id),
        .name = name,
        .exe = exe,
        .mime_types = {handler, "x-scheme-handler/http", "x-scheme-handler/https", "text/html"},
        .categories = {"Network", "WebBrowser"},
        .comment = "Fast safe browser",
    };
    auto path = TRY(platform::registry::write_desktop_entry(entry));
    TRY(platform::registry::set_default_handler(desktop_entry_id, handler));
    return path;
}

bool desktop_session(std::string* why_not) {
    auto address = platform::desktop_bus::session_bus_address();
    if (!address && why_not) *why_not = address.error().message();
    return address.has_value();
}

void register_with_desktop(std::string_view scheme, const std::string& name) {
    const auto exe = registrable_executable();
    if (!exe) return;
    auto registered = register_with_desktop(scheme, std::filesystem::path(*exe), name);
    if (!registered) {
        log::warn("[register] failed to register the '{}' scheme: {}", scheme, registered.error());
        return;
    }
    log::info("[register] links and the browser registration go through the desktop entry {}", registered->string());
    log::info("[register] '{}' now opens {}", scheme, *exe);
}

} // namespace merivane::app
