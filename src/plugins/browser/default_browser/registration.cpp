#include "plugins/browser/default_browser/registration.hpp"

#include "support/log.hpp"

#include <filesystem>
#include <fmt/format.h>

#include "support/json/utf8.hpp"

namespace merivane::browser::default_browser {

namespace {

constexpr std::string_view kCapabilities = "Software\\merivane\\merivane\\Capabilities";
constexpr std::string_view kDescription = "Fast safe browser";
constexpr std::string_view kClasses = "Software\\Classes";
constexpr std::string_view kRegisteredApplications = "Software\\RegisteredApplications";
constexpr std::string_view kRegisteredName = "merivane";

struct Association {
    std::string_view name;
    std::string_view prog_id;
};
constexpr Association kFileAssociations[] = {
    {".htm", "merivane.HTML"}, {".html", "merivane.HTML"}, {".shtml", "merivane.HTML"}, {".xht", "merivane.HTML"},
    {".xhtml", "merivane.HTML"}, {".svg", "merivane.SVG"}, {".pdf", "merivane.PDF"}};
constexpr Association kUrlAssociations[] = {{"http", "merivane.URL.HTTP"},
                                            {"https", "merivane.URL.HTTPS"},
                                            {"ftp", "merivane.URL.FTP"},
                                            {"mailto", "merivane.URL.MAILTO"}};
constexpr std::string_view kProgIds[] = {"merivane.HTML",      "merivane.SVG",       "merivane.PDF",
                                         "merivane.URL.HTTP",  "merivane.URL.HTTPS", "merivane.URL.FTP",
                                         "merivane.URL.MAILTO"};

// The path between double quotes, special characters escaped, for the log.
std::string registration_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            out += fmt::format("\\x{:02x}", u);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

Result<> register_as_browser(platform::registry::Registry& hive, std::string_view exe, std::string_view name,
                             const std::function<void()>& notify_assoc_changed) {
    const auto icon = fmt::format("\"{}\",0", exe);
    const auto open = fmt::format("\"{}\" \"%1\"", exe);
    const auto write = [&](std::string_view key, std::string_view value_name, std::string_view value) -> Result<> {
        TRY(hive.create_key(key));
        return hive.set_string(key, value_name, value);
    };
    const std::string capabilities(kCapabilities);
    TRY(hive.create_key(capabilities));
    TRY(hive.set_string(capabilities, "ApplicationName", name));
    TRY(hive.set_string(capabilities, "ApplicationIcon", icon));
    TRY(hive.set_string(capabilities, "ApplicationDescription", kDescription));
    const auto files = capabilities + "\\FileAssociations";
    TRY(hive.create_key(files));
    for (const auto& a : kFileAssociations) TRY(hive.set_string(files, a.name, a.prog_id));
    const auto urls = capabilities + "\\UrlAssociations";
    TRY(hive.create_key(urls));
    for (const auto& a : kUrlAssociations) TRY(hive.set_string(urls, a.name, a.prog_id));
    TRY(hive.create_key(kClasses));
    for (const auto prog_id : kProgIds)
        TRY(write(fmt::format("{}\\{}\\shell\\open\\command", kClasses, prog_id), "", open));
    TRY(write(kRegisteredApplications, kRegisteredName, kCapabilities));
    // The last component, whichever separator the path uses.
    const auto slash = exe.find_last_of("/\\");
    const auto file_name = std::string(slash == std::string_view::npos ? exe : exe.substr(slash + 1));
    if (!file_name.empty()) {
        const auto app_key = fmt::format("{}\\Applications\\{}", kClasses, file_name);
        TRY(write(app_key, "FriendlyAppName", name));
        TRY(write(app_key + "\\DefaultIcon", "", icon));
        TRY(write(app_key + "\\shell\\open\\command", "", open));
    }
    if (notify_assoc_changed) notify_assoc_changed();
    return {};
}

void set_register_browser_per_user(platform::registry::Registry& hive, platform::shell::ShellChangeNotify& shell,
                                   const std::function<std::string()>& localized_app_name) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        log::error("set_register_browser_per_user: failed to resolve current exe path: {}", ec.message());
        return;
    }
    const auto path = exe.string();
    if (!wire::utf8::valid(path)) {
        log::error("set_register_browser_per_user: exe path is not valid UTF-8: {}", registration_quoted(path));
        return;
    }
    const auto name = localized_app_name ? localized_app_name() : std::string("merivane");
    auto registered = register_as_browser(hive, path, name, [&shell] { shell.notify_associations_changed(); });
    if (!registered)
        log::error("set_register_browser_per_user: failed to register as a browser: {}",
                   registered.error().render());
    else
        log::info("set_register_browser_per_user: registered as a browser at path: {}", path);
}

} // namespace merivane::browser::default_browser
