/*
 * Makes the program known to a Linux desktop as the handler of its own links and as a possible
 * browser. The two-argument register_with_desktop finds the running executable, checks its path
 * and passes it to the three-argument one, which does the work and returns its first error. The
 * outer one logs the outcome and returns nothing, so its caller goes on after a failed
 * registration.
 */
#include "app/desktop_registration.hpp"

#include <unistd.h>

#include <chrono>
#include <system_error>

#include "platform/desktop_bus/session_bus.hpp"
#include "platform/registry/desktop_entry.hpp"
#include "support/json/messages.hpp"
#include "support/json/utf8.hpp"
#include "support/log.hpp"
#include "support/process.hpp"

namespace merivane::app {

namespace {

// Web pages (.htm, .html, .shtml, .xht, .xhtml), SVG and PDF files and the web's links.
constexpr std::string_view kBrowserTypes[] = {"text/html",
                                              "application/xhtml+xml",
                                              "image/svg+xml",
                                              "application/pdf",
                                              "x-scheme-handler/http",
                                              "x-scheme-handler/https",
                                              "x-scheme-handler/ftp",
                                              "x-scheme-handler/mailto"};

// Tells the desktop's database of handlers about the entry's folder; nothing to tell where the
// tool is not installed (the desktop then reads the folder itself).
Result<> update_desktop_database(const std::filesystem::path& applications) {
    // Tried in order: the first executable one is run and its result returned, so a failed run
    // does not lead to the second path.
    static constexpr const char* kTools[] = {"/usr/bin/update-desktop-database", "/bin/update-desktop-database"};
    for (const char* tool : kTools) {
        if (::access(tool, X_OK) != 0) continue;
        return process::run({.program = tool, .args = {applications.string()}, .env = {"PATH=/usr/bin:/bin"}},
                            std::chrono::seconds(20));
    }
    log::info("[register] update-desktop-database is not installed: the desktop reads {} itself", applications.string());
    return {};
}

} // namespace

std::vector<std::string> desktop_entry_mime_types(std::string_view scheme) {
    // For the scheme `demo` the list is `x-scheme-handler/demo` followed by the eight browser
    // types, nine in all.
    std::vector<std::string> types{"x-scheme-handler/" + std::string(scheme)};
    types.insert(types.end(), std::begin(kBrowserTypes), std::end(kBrowserTypes));
    return types;
}

Result<std::filesystem::path> register_with_desktop(std::string_view scheme, const std::filesystem::path& exe, const std::string& name) {
    // Must match the first type of desktop_entry_mime_types, so that the entry declares the type
    // it becomes the default for.
    const std::string handler = "x-scheme-handler/" + std::string(scheme);
    platform::registry::DesktopEntry entry{
        .id = std::string(desktop_entry_id),
        .name = name,
        .exe = exe,
        .mime_types = desktop_entry_mime_types(scheme),
        .categories = {"Network", "WebBrowser"},
        .comment = "Fast safe browser",
    };
    // Written first, because the default handler names this entry by its id and the database
    // update reads its folder. A later failure leaves the entry in place.
    auto path = TRY(platform::registry::write_desktop_entry(entry));
    // Our own links only: the web's types are offered, the choice of a browser stays the user's.
    TRY(platform::registry::set_default_handler(desktop_entry_id, handler));
    TRY(update_desktop_database(path.parent_path()));
    return path;
}

bool desktop_session(std::string* why_not) {
    auto address = platform::desktop_bus::session_bus_address();
    // `why_not` is written only on failure; with a session the caller's string keeps its content.
    if (!address && why_not) *why_not = address.error().message();
    return address.has_value();
}

void register_with_desktop(std::string_view scheme, const std::string& name) {
    std::error_code ec;
    // The kernel's link to the running executable, so the path does not depend on the arguments or
    // the working directory.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        log::error("set_register_browser_per_user: failed to resolve current exe path: {}", ec.message());
        return;
    }
    // Linux paths may hold bytes that are not UTF-8, while a desktop entry is UTF-8 text; such a
    // path is refused before anything is written.
    if (!wire::utf8::valid(exe.native())) {
        log::error("set_register_browser_per_user: exe path is not valid UTF-8: {}", wire::msg::quoted_debug(exe.native()));
        return;
    }
    auto registered = register_with_desktop(scheme, exe, name);
    if (!registered) {
        log::error("set_register_browser_per_user: failed to register as a browser: {}", registered.error().render());
        return;
    }
    log::info("set_register_browser_per_user: registered as a browser at path: {}", exe.string());
    log::info("[register] links and the browser registration go through the desktop entry {}", registered->string());
    log::info("[register] '{}' now opens {}", scheme, exe.string());
}

} // namespace merivane::app
