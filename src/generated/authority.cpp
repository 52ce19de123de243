#include "generated/authority.hpp"

#include "generated/resolved_acl.hpp"

namespace merivane::generated {

namespace {

constexpr std::string_view plugin_prefix = "plugin:";
// Entries of the file-system plugin that name scope permissions rather than commands.
constexpr std::string_view scope_permission_prefix = "scope-";

} // namespace

framework::PermissionManifests build_acl_manifests() {
    framework::PermissionManifests manifests;
    for (const auto& [key, grants] : build_resolved_acl().allowed) {
        const std::string_view text = key;
        if (!text.starts_with(plugin_prefix))
            continue;
        const std::string_view rest = text.substr(plugin_prefix.size());
        const auto bar = rest.find('|');
        if (bar == std::string_view::npos)
            continue;
        const std::string_view command = rest.substr(bar + 1);
        if (command.starts_with(scope_permission_prefix))
            continue;
        manifests.plugin_commands[std::string(rest.substr(0, bar))].emplace_back(command);
    }
    return manifests;
}

framework::AuthorityInput build_authority_input() {
    framework::AuthorityInput input;
    input.manifests = build_acl_manifests();
    input.access_list = build_resolved_acl();
    return input;
}

} // namespace merivane::generated
