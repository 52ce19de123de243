/*
 * Decides whether a window may call a command, from the grants an AccessList holds for its key.
 * Denied grants are tested first and win; then the matching allowed grants are gathered into one
 * Admission. That Admission points into the list, so the list and the scopes referred to must
 * outlive it.
 */
#include "framework/access_check.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace merivane::framework {

namespace {

constexpr std::string_view plugin_prefix = "plugin:";

// "fs" for "plugin:fs|read_file"; nothing for a key that is not a plugin command.
std::optional<std::string_view> plugin_of(std::string_view key) {
    if (!key.starts_with(plugin_prefix))
        return std::nullopt;
    // Both halves must be present: "plugin:fs", "plugin:|read_file" and "plugin:fs|" give nothing.
    const std::string_view rest = key.substr(plugin_prefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size())
        return std::nullopt;
    return rest.substr(0, bar);
}

bool grant_matches(const CommandGrant& grant, std::string_view label, ExecutionContext origin) {
    if (grant.context != origin)
        return false;
    // A grant that lists no windows matches none.
    return std::ranges::any_of(grant.windows, [&](const LabelPattern& p) { return p.matches(label); });
}

template <class Map>
const std::vector<CommandGrant>* grants_of(const Map& map, std::string_view key) {
    const auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : &it->second;
}

Error refusal(std::string_view key, std::string_view label) {
    return Error(fmt::format("{} not allowed on window \"{}\"", key, label));
}

} // namespace

Result<Admission> check_plugin_access(const AccessList& list, std::string_view key, std::string_view window_label,
                                      ExecutionContext origin) {
    const auto plugin = plugin_of(key);
    // Stops a key such as "read_file" before any lookup; with own_commands set it goes through the
    // same grants as a plugin's.
    if (!plugin && !list.own_commands)
        return fail(Error::wrap(refusal(key, window_label).message(), Error("not a plugin command")));

    if (const auto* denied = grants_of(list.denied, key)) {
        for (const auto& grant : *denied)
            if (grant_matches(grant, window_label, origin))
                return fail(fmt::format("{} denied on window \"{}\"", key, window_label));
    }

    const auto* allowed = grants_of(list.allowed, key);
    if (!allowed)
        return fail(refusal(key, window_label));

    Admission admission;
    bool admitted = false;
    // Goes on after the first matching grant, because a later one may add another scope.
    for (const auto& grant : *allowed) {
        if (!grant_matches(grant, window_label, origin))
            continue;
        admitted = true;
        if (!grant.scope_id)
            continue;
        const auto scope = list.command_scopes.find(*grant.scope_id);
        // An unknown scope id refuses the whole call, even when another grant has admitted it,
        // rather than admit it with a scope left out.
        if (scope == list.command_scopes.end())
            return fail(fmt::format("{}: grant names command scope {}, which the access list does not hold", key,
                                    *grant.scope_id));
        // Identical grants may name one scope twice; the plugin needs it once.
        if (std::ranges::find(admission.command_scopes, &scope->second) == admission.command_scopes.end())
            admission.command_scopes.push_back(&scope->second);
    }
    if (!admitted)
        return fail(refusal(key, window_label));

    // Global scopes are keyed by plugin name ("fs"), so an own command gets none.
    if (plugin) {
        if (const auto global = list.global_scopes.find(std::string(*plugin)); global != list.global_scopes.end())
            admission.global_scope = &global->second;
    }
    return admission;
}

} // namespace merivane::framework
