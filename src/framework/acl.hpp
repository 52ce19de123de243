#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace merivane::framework {

// Which window may call which plugin command ("plugin:<name>|<command>") and with which scopes.

enum class ExecutionContext { Local, Remote };

// A shell-style glob over a window or webview label ("*", "?", "[...]"); keeps its text.
class LabelPattern {
public:
    // Fails with the position in the label and a message when the text is not a valid pattern.
    static Result<LabelPattern> compile(std::string text);
    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }

private:
    explicit LabelPattern(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

struct CommandGrant {
    ExecutionContext context = ExecutionContext::Local;
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    std::optional<std::uint64_t> scope_id;
};

// Scope values are one-entry maps such as {"url": "https://*"} or {"path": "**"}.
struct AccessScope {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

struct AccessList {
    bool own_commands = false; // whether the program's own commands are looked up too
    std::map<std::string, std::vector<CommandGrant>> allowed;
    std::map<std::string, std::vector<CommandGrant>> denied;
    std::map<std::uint64_t, AccessScope> command_scopes;
    std::map<std::string, AccessScope> global_scopes;
};

// The framework's own description of its plugins' permissions.
struct PermissionManifests {
    std::map<std::string, std::vector<std::string>> plugin_commands; // plugin name -> command names
};

struct AuthorityInput {
    PermissionManifests manifests;
    AccessList access_list;
};

// Called at most once, when the framework sets up its permission checks.
using AuthorityBuilder = std::move_only_function<AuthorityInput()>;

// What an admitted plugin call hands its plugin.
struct Admission {
    std::vector<const AccessScope*> command_scopes; // of the admitting grants, in grant order
    const AccessScope* global_scope = nullptr;      // of the plugin, when it has one
};

} // namespace merivane::framework
