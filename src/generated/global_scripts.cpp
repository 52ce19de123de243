/*
 * Produces JavaScript text: one script that creates the global object with its core interface,
 * then one script per table row that adds a plugin property to that object. A plugin call passes
 * through the core's invoke to the page bridge under a "plugin:<name>|<command>" key. The scripts
 * must run in the returned order, because a plugin script returns early while the global is
 * absent.
 */
#include "generated/global_scripts.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace merivane::generated {

namespace {

// Plugin name in command keys -> property name under the global object.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> plugin_globals = {{
    {"dialog", "dialog"},
    {"drag", "drag"},
    {"fs", "fs"},
    {"global-shortcut", "globalShortcut"},
    {"http", "http"},
    {"log", "log"},
    {"notification", "notification"},
    {"opener", "opener"},
    {"os", "os"},
    {"updater", "updater"},
    {"window-state", "windowState"},
}};

// Doubled braces become single ones in the output, since fmt takes a lone brace for a placeholder.
// An existing global is left as it is, so a second run changes nothing.
std::string core_script() {
    return fmt::format(
        "(function () {{\n"
        "  const internals = window.{1};\n"
        "  if (!internals || window.{0}) return;\n"
        "  const api = {{}};\n"
        "  Object.defineProperty(api, 'core', {{ enumerable: true, value: Object.freeze({{\n"
        "    invoke: (cmd, args = {{}}) => internals.invoke(cmd, args),\n"
        "    listen: (event, handler) => internals.listen(event, handler),\n"
        "  }}) }});\n"
        "  Object.defineProperty(window, '{0}', {{ value: api }});\n"
        "}})();\n",
        global_api_name, internals_name);
}

// The command key keeps the plugin's own name while the property follows a dot in the script, so
// it must be a valid identifier: "global-shortcut" is reached as globalShortcut but sends
// "plugin:global-shortcut|register".
std::string plugin_script(std::string_view plugin, std::string_view property) {
    return fmt::format(
        "(function () {{\n"
        "  const api = window.{0};\n"
        "  if (!api || api.{2}) return;\n"
        "  const plugin = Object.freeze({{\n"
        "    invoke: (cmd, args = {{}}) => api.core.invoke('plugin:{1}|' + cmd, args),\n"
        "  }});\n"
        "  Object.defineProperty(api, '{2}', {{ value: plugin, enumerable: true }});\n"
        "}})();\n",
        global_api_name, plugin, property);
}

} // namespace

std::vector<std::string> global_scripts() {
    std::vector<std::string> scripts;
    scripts.reserve(plugin_globals.size() + 1);
    scripts.push_back(core_script());
    for (const auto& [plugin, property] : plugin_globals)
        scripts.push_back(plugin_script(plugin, property));
    return scripts;
}

} // namespace merivane::generated
