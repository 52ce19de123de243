#include "plugins/agent/tools/fs_tools/fs_utils.hpp"

#include <fcntl.h>

#include "support/log.hpp"

#include "plugins/agent/bridge/agent_bridge.hpp"
#include "support/files/path_components.hpp"
#include "plugins/agent/tools/fs_tools/private_paths.hpp"
#include "support/quote.hpp"

// Where the model's file tools may reach. The model names paths; none of them is trusted. Inside
// the active context folder a tool works freely; outside it only reads, copies from and searches
// go, each one approved by the user, and never into /proc, /sys, /dev or the private paths.
// Writes, moves and deletes stay inside the folder.
//
// Two checks guard each call: the path is resolved (links and ".." undone) and tested here, and
// the file is then opened beneath the folder's descriptor or without following links, so a link
// swapped in between the test and the open fails the open instead of leading out.

namespace merivane::agent::tools {

namespace {

constexpr std::string_view kActiveContextSql = "SELECT active_context_id FROM app_state WHERE id = 1";

std::string optional_for_log(const std::optional<std::string>& value) {
    return value ? "Some(" + quote::plain(*value) + ")" : "None";
}

std::string_view operation_log_name(types::AgentFsOperation operation) {
    switch (operation) {
    case types::AgentFsOperation::Search: return "Search";
    case types::AgentFsOperation::Read: return "Read";
    case types::AgentFsOperation::Write: return "Write";
    case types::AgentFsOperation::Copy: return "Copy";
    case types::AgentFsOperation::Move: return "Move";
    case types::AgentFsOperation::Delete: return "Delete";
    }
    return "Read";
}

// "~" forms expanded; a relative result joined to the folder.
FsResult expand_candidate(const FsToolEnv& env, const std::string& folder, const std::string& path) {
    auto expanded = files::resolve_user_path(env.user_folders, path);
    if (!expanded) return fail(expanded.error());
    if (files::is_absolute_path(*expanded)) return std::move(*expanded);
    return files::join_path(folder, *expanded);
}

FsResult canonical_or_text(const std::string& path) {
    auto canonical = files::canonicalize_fs_path(path);
    if (!canonical) return fail(canonical.error());
    return std::move(*canonical);
}

// The system calls would see the path only up to its NUL and name another entry.
std::optional<std::string> refuse_nul(std::string_view path) {
    if (!files::has_nul_byte(path)) return std::nullopt;
    return "Failed to resolve filesystem path " + std::string(path) + ": " + std::string(kNulInPath);
}

// The canonical form of a path that may not exist yet: its deepest existing ancestor
// canonicalised, the remaining components joined to it. The path itself when nothing resolves.
std::string canonical_through_ancestor(const std::string& path) {
    std::string existing = path;
    std::vector<std::string> rest;
    for (;;) {
        if (auto canonical = files::canonicalize_fs_path(existing)) {
            std::string joined = std::move(*canonical);
            for (auto it = rest.rbegin(); it != rest.rend(); ++it) joined = files::join_path(joined, *it);
            return joined;
        }
        std::string parent;
        if (!files::parent_of(existing, parent)) return path;
        rest.push_back(files::file_name_of(existing));
        existing = std::move(parent);
    }
}

} // namespace

Result<std::optional<std::string>> active_context_folder(const FsToolEnv& env) {
    auto rows = env.query(std::string(kActiveContextSql), {});
    if (!rows) return fail(rows.error());
    if (rows->empty()) return std::optional<std::string>{};
    const auto& row = rows->front();
    auto id = row.is_object() ? row.find("active_context_id") : row.end();
    if (!row.is_object() || id == row.end() || !id->is_string()) return std::optional<std::string>{};
    auto joined = env.context_path(id->get<std::string>());
    if (!joined) return fail(joined.error());
    auto folder = canonical_or_text(*joined);
    if (!folder) return fail(folder.error());
    return std::optional<std::string>(std::move(*folder));
}

FsResult require_active_context_folder(const FsToolEnv& env) {
    auto folder = active_context_folder(env);
    if (!folder) return fail(folder.error());
    if (!*folder) return fail(std::string(kNoActiveContext));
    return std::move(**folder);
}

// By components, so "/a/bc" is not inside "/a/b"; both sides are expected canonical.
bool is_inside_folder(const std::string& path, const std::string& folder) { return files::path_starts_with(path, folder); }

// Checked on the canonical path, so a link pointing at a refused place is refused too, and before
// any approval is asked: the user is never offered these.
std::optional<std::string> refuse_private_path(const FsToolEnv& env, const std::string& canonical) {
    return refuse_private_path(env.private_paths, canonical);
}

Result<bool> ask_fs_approval_through_bridge(const AgentToolContext& context, types::AgentFsOperation operation,
                                            const std::string& path, const std::optional<std::string>& context_relative,
                                            const std::string& reason) {
    auto asked = agent_bridge_request_fs_approval(context.app, context.bridge,
                                                  FsApprovalAsk{.operation = operation,
                                                                .path = path,
                                                                .context_relative_path = context_relative,
                                                                .reason = reason,
                                                                .source_chat_id = context.source_chat_id});
    if (!asked) return fail(asked.error());
    return *asked;
}

Result<bool> ask_fs_approval(const FsToolEnv& env, const AgentToolContext& context,
                                                 types::AgentFsOperation operation, const std::string& path,
                                                 const std::optional<std::string>& context_relative, const std::string& reason) {
    return env.approve(context, operation, path, context_relative, reason);
}

std::string os_error_text(int error) { return files::system_error_text(error) + " (os error " + std::to_string(error) + ")"; }

std::optional<std::string> relative_to_folder(const std::string& path, const std::string& folder) {
    if (!is_inside_folder(path, folder)) return std::nullopt;
    auto all = files::path_components(path);
    auto base = files::path_components(folder);
    std::string rest;
    for (std::size_t i = base.size(); i < all.size(); ++i) rest = rest.empty() ? std::string(all[i]) : files::join_path(rest, all[i]);
    return rest;
}

FsResult resolve_fs_path(const FsToolEnv& env, const AgentToolContext& context, types::AgentFsOperation operation,
                         const std::optional<std::string>& requested, const std::string& reason) {
    auto folder = active_context_folder(env);
    if (!folder) return fail(folder.error());
    log::info("[agent::fs_utils] resolve start operation={}, requested_path={}, context_root={}, reason={}",
              operation_log_name(operation), optional_for_log(requested), optional_for_log(*folder), quote::plain(reason));
    if (requested)
        if (auto refused = refuse_nul(*requested)) return fail(*refused);
    std::string candidate;
    if (!requested) {
        if (!*folder) return fail(std::string(kNoActiveContext));
        candidate = **folder;
    } else {
        auto expanded = files::resolve_user_path(env.user_folders, *requested);
        if (!expanded) return fail(expanded.error());
        if (files::is_absolute_path(*expanded)) {
            candidate = std::move(*expanded);
        } else {
            if (!*folder) return fail(std::string(kNoActiveContextRelative));
            candidate = files::join_path(**folder, *expanded);
        }
    }
    log::info("[agent::fs_utils] resolve candidate operation={}, path={}", operation_log_name(operation), quote::plain(candidate));
    // realpath before the test: "ctx/../etc" or a link inside the folder that points out must be
    // judged by where it leads. The path must exist, which every operation here needs anyway.
    auto canonical = canonical_or_text(candidate);
    if (!canonical) return canonical;
    bool inside = *folder && is_inside_folder(*canonical, **folder);
    log::info("[agent::fs_utils] resolve canonical operation={}, path={}, is_in_context={}", operation_log_name(operation),
              quote::plain(*canonical), inside ? "true" : "false");
    if (inside) return canonical;
    // Outside the folder: the user approves the canonical path, the one that is then opened, not
    // the text the model typed.
    if (auto refused = refuse_private_path(env, *canonical)) return fail(*refused);
    auto approved = ask_fs_approval(env, context, operation, *canonical, std::nullopt, reason);
    if (!approved) return fail(approved.error());
    if (!*approved) return fail("User rejected filesystem access: " + *canonical);
    return canonical;
}

Result<ParentInContext> open_parent_in_context(const std::string& folder, const std::string& canonical) {
    auto relative = relative_to_folder(canonical, folder);
    if (!relative || relative->empty()) return fail(canonical + " resolves outside the active context");
    auto root = files::open_folder(folder);
    if (!root) return fail(root.error());
    std::string parent;
    if (!files::parent_of(*relative, parent) || parent.empty()) parent = ".";
    auto opened = files::open_beneath_at(root->get(), parent, O_RDONLY | O_DIRECTORY);
    if (!opened) return fail(opened.error());
    return ParentInContext{.parent = files::FileDescriptor(*opened), .name = files::file_name_of(*relative)};
}

Result<files::FileDescriptor> open_resolved_for_reading(const FsToolEnv& env, const std::string& canonical) {
    auto folder = active_context_folder(env);
    if (!folder) return fail(folder.error());
    Result<int> opened = fail(Error("unopened"));
    // Inside the folder, RESOLVE_BENEATH keeps the open there even if a component became a link
    // since the resolution. Outside, the path was approved as canonical, so it holds no link: any
    // link met now was swapped in and fails the open. The folder itself has no path beneath
    // itself and takes the second way.
    if (*folder && is_inside_folder(canonical, **folder) && canonical != **folder) {
        auto relative = relative_to_folder(canonical, **folder);
        auto root = files::open_folder(**folder);
        if (!root) return fail(root.error());
        opened = files::open_beneath_at(root->get(), *relative, O_RDONLY | O_NONBLOCK);
    } else {
        opened = files::open_without_links(canonical, O_RDONLY | O_NONBLOCK);
    }
    if (!opened) return fail(opened.error());
    files::FileDescriptor file(*opened);
    // A hard link of a private file has a name of its own, inside the folder too: what is open
    // is judged by its device and inode.
    if (auto refused = refuse_private_file(env.private_paths, file.get(), canonical)) return fail(*refused);
    return file;
}

// For deletes and moves: no approval can widen them, so the path must resolve inside the folder.
FsResult resolve_existing_context_path(const FsToolEnv& env, const std::string& path) {
    if (auto refused = refuse_nul(path)) return fail(*refused);
    auto folder = require_active_context_folder(env);
    if (!folder) return folder;
    auto candidate = expand_candidate(env, *folder, path);
    if (!candidate) return candidate;
    auto canonical = canonical_or_text(*candidate);
    if (!canonical) return canonical;
    if (!is_inside_folder(*canonical, *folder))
        return fail(*canonical + " is outside the active context. Copy it into the context first with fs_copy_file, then retry.");
    return canonical;
}

FsResult resolve_writable_context_path(const FsToolEnv& env, const std::string& path) {
    auto target = resolve_writable_target(env, path);
    if (!target) return fail(target.error());
    return std::move(target->path);
}

Result<WritableTarget> resolve_writable_target(const FsToolEnv& env, const std::string& path) {
    if (auto refused = refuse_nul(path)) return fail(*refused);
    auto folder = require_active_context_folder(env);
    if (!folder) return fail(folder.error());
    auto candidate = expand_candidate(env, *folder, path);
    if (!candidate) return fail(candidate.error());
    // The target need not exist, so realpath cannot judge it yet. A lexical pass refuses a ".."
    // that climbs out before anything is made; links are dealt with below, on the disk.
    auto normalized = files::normalize_path_lexically(*candidate);
    if (!normalized) return fail(normalized.error());
    if (!is_inside_folder(*normalized, *folder))
        return fail(*normalized +
                               " is outside the active context. This tool can only write inside the active context; copy external "
                               "files in first with fs_copy_file.");
    std::string parent;
    if (!files::parent_of(*normalized, parent)) return fail("Path has no parent directory: " + *normalized);

    // The parent's components below the folder are made (or walked) beneath the folder's
    // descriptor; a link among them ends the walk before anything is made past it.
    auto root = files::open_folder(*folder);
    if (!root) return fail(root.error());
    std::string below;
    {
        auto all = files::path_components(parent);
        auto base = files::path_components(*folder);
        for (std::size_t i = base.size(); i < all.size(); ++i) below = below.empty() ? std::string(all[i]) : files::join_path(below, all[i]);
    }
    if (!below.empty()) {
        if (auto made = files::make_folders_beneath(root->get(), below); !made) {
            if (files::escapes_root(made.error()))
                return fail(canonical_through_ancestor(parent) + " resolves outside the active context");
            return fail(made.error());
        }
    }
    // The parent exists now: its canonical form is tested again, and the write goes through the
    // parent opened beneath the folder's descriptor, so a parent swapped for a link after this
    // point cannot redirect it.
    auto canonical_parent = canonical_or_text(parent);
    if (!canonical_parent) return fail(canonical_parent.error());
    if (!is_inside_folder(*canonical_parent, *folder)) return fail(*canonical_parent + " resolves outside the active context");
    auto name = files::file_name_of(*normalized);
    if (name.empty()) return fail("Path has no file name: " + *normalized);
    std::string parent_below;
    {
        auto all = files::path_components(*canonical_parent);
        auto base = files::path_components(*folder);
        for (std::size_t i = base.size(); i < all.size(); ++i)
            parent_below = parent_below.empty() ? std::string(all[i]) : files::join_path(parent_below, all[i]);
    }
    auto opened = files::open_beneath_at(root->get(), parent_below.empty() ? "." : parent_below, O_RDONLY | O_DIRECTORY);
    if (!opened) return fail(*canonical_parent + " resolves outside the active context");
    return WritableTarget{.path = files::join_path(*canonical_parent, name), .name = name, .parent = files::FileDescriptor(*opened)};
}

} // namespace merivane::agent::tools
