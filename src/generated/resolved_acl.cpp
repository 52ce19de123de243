/*
 * Builds the plugin access list from constant tables. Each table row names a plugin, the window
 * groups that may call it and its commands; make_grants expands the groups into compiled label
 * patterns, and key_of forms the map key. The HTTP commands and two opener commands are added
 * separately because their grants carry scope ids. Those ids are plain numbers that tie a grant to
 * an entry of command_scopes(), so the two places must be changed together.
 */
#include "generated/resolved_acl.hpp"

#include <array>
#include <initializer_list>
#include <vector>
#include <span>

#include <fmt/format.h>

namespace merivane::generated {

namespace {

using framework::AccessList;
using framework::AccessScope;
using framework::CommandGrant;
using framework::ExecutionContext;
using framework::LabelPattern;

// Window labels, in the byte order in which grants list them.
constexpr std::array<std::string_view, 15> light_windows = {
    "agent",
    "browser-url",
    "context-menu-window",
    "contexts-context-menu",
    "extensions-menu",
    "messenger-overlay",
    "notifications",
    "preview",
    "site-permissions",
    "snackbar",
    "sound",
    "split-screen-menu",
    "toasts",
    "tutorial",
    "tutorial-skip",
};
// "messenger-overlay" is also in the light group, so a command granted to both groups lists that
// window in two grants.
constexpr std::array<std::string_view, 6> full_windows = {
    "dialog-window", "downloads", "files", "main", "messenger-overlay", "search",
};
// This label is in the light group too; the group of one exists so that the HTTP commands can give
// it scopes of its own.
constexpr std::array<std::string_view, 1> browser_url_window = {"browser-url"};
constexpr std::array<std::string_view, 1> agent_window = {"agent"};

enum class Windows { Light, Full, BrowserUrl, Agent };

// The returned span points at the constant arrays above, which live as long as the program, so
// callers may keep it.
std::span<const std::string_view> labels_of(Windows w) {
    switch (w) {
    case Windows::Light: return light_windows;
    case Windows::Full: return full_windows;
    case Windows::BrowserUrl: return browser_url_window;
    case Windows::Agent: return agent_window;
    }
    // Reached only with a value that is none of the enumerators. A new group needs its own case
    // above, or its first use ends here.
    panic("unknown window group");
}

struct GrantShape {
    Windows windows;
    // Key into command_scopes(); empty when the grant carries no command scope.
    std::optional<std::uint64_t> scope_id;
};

using Grants = std::vector<GrantShape>;

constexpr GrantShape light{Windows::Light, std::nullopt};
constexpr GrantShape full{Windows::Full, std::nullopt};

// One row: a plugin, the grants its commands share, and the commands.
struct Row {
    // The views refer to string literals in rows(), so a row owns no text.
    std::string_view plugin;
    Grants grants;
    std::vector<std::string_view> commands;
};

// Command scope ids of the HTTP plugin's grants: full window set, then "browser-url".
struct HttpScopes {
    std::string_view command;
    std::uint64_t full_scope;
    std::uint64_t browser_url_scope;
};

// Ids 2 to 6 serve the full window set and 8 to 12 "browser-url", one id per command, so a
// command's two ids differ by 6. Every id here must have an entry in command_scopes().
constexpr std::array<HttpScopes, 5> http_scopes = {{
    {"fetch", 2, 8},
    {"fetch_cancel", 3, 9},
    {"fetch_send", 4, 10},
    {"fetch_read_body", 5, 11},
    {"fetch_cancel_body", 6, 12},
}};

// The table is built on the first call and kept, so the reference stays valid. A plugin may span
// several rows when its commands need different grants, but a command should appear in one row of
// its plugin only: build_resolved_acl() lets a later row replace an earlier one instead of merging
// them.
const std::vector<Row>& rows() {
    // A repeated group is not collapsed: with {light, full, full} a command ends up with three
    // grants, the last two alike.
    static const Grants light_full = {light, full};
    static const Grants light_full_full = {light, full, full};
    static const Grants full_once = {full};
    static const Grants full_x2 = {full, full};
    static const Grants full_x3 = {full, full, full};
    static const Grants full_x4 = {full, full, full, full};
    static const Grants full_x5 = {full, full, full, full, full};

    static const std::vector<Row> table = {
        {"app", light_full,
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
          "framework_version", "version"}},
        {"drag", full_x2, {"start_drag"}},
        {"event", light_full, {"emit", "listen", "unlisten"}},
        {"event", light_full_full, {"emit_to"}},
        {"fs", full_x2,
         {"copy_file", "create", "ftruncate", "open", "read", "remove", "rename", "seek", "size", "truncate",
          "unwatch", "watch", "write", "write_file", "write_text_file"}},
        {"fs", full_x5, {"exists", "read_dir"}},
        {"fs", full_x4, {"fstat", "lstat", "stat"}},
        {"fs", full_x3, {"mkdir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next"}},
        {"fs", full_once, {"scope-app-index", "scope-app-recursive"}},
        {"global-shortcut", full_once, {"is_registered", "register", "unregister", "unregister_all"}},
        {"image", light_full, {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"log", light_full, {"log"}},
        {"menu", light_full,
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
          "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
          "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
          "set_text", "text"}},
        {"opener", full_once, {"reveal_item_in_dir"}},
        {"os", full_once, {"arch", "exe_extension", "family", "os_type", "platform", "version"}},
        {"os", light_full, {"locale"}},
        {"path", light_full,
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", light_full, {"close"}},
        {"tray", light_full,
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"}},
        {"webview", full_once,
         {"create_webview", "create_webview_window", "set_webview_position", "set_webview_size", "set_webview_zoom",
          "webview_close", "webview_hide", "webview_show"}},
        {"webview", light_full, {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", light_full,
         {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "destroy",
          "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
          "is_closable", "is_decorated", "is_enabled", "is_focused", "is_maximizable", "is_minimizable",
          "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
          "primary_monitor", "scale_factor", "scene_identifier", "set_focus", "set_position", "set_size", "show",
          "theme", "title"}},
        {"window", light_full_full, {"is_fullscreen", "is_maximized"}},
        {"window", full_once,
         {"maximize", "minimize", "set_cursor_icon", "set_fullscreen", "set_max_size", "set_min_size",
          "set_minimizable", "set_resizable", "toggle_maximize", "unmaximize"}},
    };
    return table;
}

// The "|" separates plugin from command, as in "plugin:fs|read_file". The page scripts send the
// same form, so both must change together.
std::string key_of(std::string_view plugin, std::string_view command) {
    return fmt::format("plugin:{}|{}", plugin, command);
}

// Every label of the list is a constant that compiles; a failure is a broken build.
std::vector<CommandGrant> make_grants(std::span<const GrantShape> entries) {
    // Gives one grant per entry, in entry order. For {light, full} that is two grants, the first
    // with 15 window patterns and the second with 6.
    std::vector<CommandGrant> grants;
    grants.reserve(entries.size());
    for (const auto& entry : entries) {
        const auto labels = labels_of(entry.windows);
        CommandGrant grant;
        grant.context = ExecutionContext::Local;
        grant.windows.reserve(labels.size());
        for (const auto label : labels) {
            auto pattern = LabelPattern::compile(std::string(label));
            if (!pattern)
                panic(fmt::format("access list label \"{}\" does not compile: {}", label, pattern.error()));
            // Moving out of the result is valid only after the check above, which does not return
            // on failure.
            grant.windows.push_back(std::move(*pattern));
        }
        // Copied as it is, so an entry without a scope id gives a grant without one.
        grant.scope_id = entry.scope_id;
        grants.push_back(std::move(grant));
    }
    return grants;
}

Json url(std::string_view pattern) { return Json{{"url", pattern}}; }
Json path(std::string_view pattern) { return Json{{"path", pattern}}; }

AccessScope allow_urls(std::initializer_list<std::string_view> patterns) {
    AccessScope scope;
    scope.allow.reserve(patterns.size());
    for (const auto p : patterns)
        scope.allow.push_back(url(p));
    return scope;
}

// Defines ids 1 to 12 without a gap. Id 1 is used by the "agent" window's open_url grant, 2 to 6
// and 8 to 12 by the HTTP commands, and 7 by open_path.
std::map<std::uint64_t, AccessScope> command_scopes() {
    std::map<std::uint64_t, AccessScope> scopes;
    scopes.emplace(1, allow_urls({"http://*", "https://*"}));
    for (std::uint64_t id = 2; id <= 6; ++id)
        scopes.emplace(id, allow_urls({"https://*", "http://127.0.0.1:*/*"}));
    AccessScope any_path;
    any_path.allow.push_back(path("**"));
    scopes.emplace(7, std::move(any_path));
    for (std::uint64_t id = 8; id <= 12; ++id)
        scopes.emplace(id, allow_urls({"https://*"}));
    return scopes;
}

AccessScope fs_global_scope() {
    static constexpr std::array<std::string_view, 5> roots = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE",
                                                               "$APPLOG"};
    AccessScope scope;
    // The count is exact: 5 bare roots, 2 rounds of 10 entries, 3 rounds of 10 entries and 3
    // single patterns make 5 + 20 + 30 + 3 = 58. Adjust it when the list changes; a wrong number
    // costs only memory or a reallocation.
    scope.allow.reserve(58);
    for (const auto root : roots)
        scope.allow.push_back(path(root));
    // Each root, then its children ("*") or its whole tree ("**"); repeated as listed.
    const auto add_round = [&](std::string_view suffix) {
        for (const auto root : roots) {
            scope.allow.push_back(path(root));
            scope.allow.push_back(path(fmt::format("{}/{}", root, suffix)));
        }
    };
    for (int i = 0; i < 2; ++i)
        add_round("*");
    for (int i = 0; i < 3; ++i)
        add_round("**");
    scope.allow.push_back(path("**"));
    scope.allow.push_back(path("$APPLOCALDATA/*/.screenshots"));
    scope.allow.push_back(path("$APPLOCALDATA/*/.screenshots/**"));
    return scope;
}

} // namespace

// Fills the command map in three steps: the table rows, the HTTP commands, then the two scoped
// opener commands. Every insert replaces an earlier entry with the same key, so the order would
// matter if a key were listed twice.
framework::AccessList build_resolved_acl() {
    std::map<std::string, std::vector<CommandGrant>> allowed;

    for (const auto& row : rows()) {
        // The span borrows the row's grants, which stay in place because rows() returns a static
        // table. Patterns are compiled afresh for each command, so no two map entries share them.
        const std::span<const GrantShape> entries(row.grants);
        for (const auto command : row.commands)
            allowed.insert_or_assign(key_of(row.plugin, command), make_grants(entries));
    }
    for (const auto& http : http_scopes) {
        // For "fetch" this makes the key "plugin:http|fetch" with two grants: the full window set
        // under scope 2 and "browser-url" under scope 8.
        const std::array<GrantShape, 2> entries = {{{Windows::Full, http.full_scope},
                                                 {Windows::BrowserUrl, http.browser_url_scope}}};
        allowed.insert_or_assign(key_of("http", http.command), make_grants(entries));
    }
    {
        const std::array<GrantShape, 1> open_path = {{{Windows::Full, 7}}};
        allowed.insert_or_assign(key_of("opener", "open_path"), make_grants(open_path));
        // The "agent" window opens URLs under scope 1, while the full window set gets a grant with
        // no command scope.
        const std::array<GrantShape, 2> open_url = {{{Windows::Agent, 1}, full}};
        allowed.insert_or_assign(key_of("opener", "open_url"), make_grants(open_url));
    }

    std::map<std::string, AccessScope> global_scopes;
    // Global scopes are keyed by the bare plugin name, not by a command key.
    global_scopes.emplace("fs", fs_global_scope());
    global_scopes.emplace("opener", allow_urls({"mailto:*", "tel:*", "http://*", "https://*"}));

    AccessList list;
    list.own_commands = false;
    list.allowed = std::move(allowed);
    list.command_scopes = command_scopes();
    list.global_scopes = std::move(global_scopes);
    return list;
}

} // namespace merivane::generated
