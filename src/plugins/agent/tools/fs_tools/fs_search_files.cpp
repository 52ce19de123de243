/*
 * Builds the agent's file search tool and runs its searches. The tool's prepare step turns the
 * model's JSON into checked arguments and returns a function; nothing touches the disk or asks the
 * user until that function is called. It then resolves the root through resolve_fs_path, runs the
 * search worker, and gathers the worker's events into a map keyed by path, under a mutex. An
 * atomic flag shared with the worker ends the walk at the hit limit. After the walk the hits are
 * filtered, given their size and kind from the disk, and returned as JSON.
 */
#include "plugins/agent/tools/fs_tools/fs_search_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include "support/log.hpp"

#include "plugins/agent/tools/fs_tools/fs_file_tools.hpp"
#include "plugins/agent/tools/fs_tools/private_paths.hpp"
#include "support/ascii.hpp"
#include "support/files/path_components.hpp"
#include "support/quote.hpp"

namespace merivane::agent::tools {

namespace {

// Text for the model only; the approval it mentions is enforced in resolve_fs_path.
constexpr std::string_view kSearchDescription =
    "Search files and folders by filename, folder name, or file contents. By default searches the active context folder. "
    "When the user asks to search in Downloads or Documents, use rootPath \"~/Downloads\" or \"~/Documents\". Searching "
    "outside the active context folder requires user approval first.";

// A missing or empty root means the active context folder. The query is kept as the model sent it,
// untrimmed.
struct SearchArgs {
    std::string query;
    std::optional<std::string> root;
    std::string reason;
    std::vector<std::string> exclude;
};

// One hit per path, however many events name it. is_directory and size are filled in after the
// walk; size stays empty for anything but a regular file.
struct SearchHit {
    std::string path;
    std::string name;
    bool is_directory = false;
    std::optional<std::uint64_t> size;
    std::vector<std::string> matched_by;
    std::vector<std::string> snippets;
};

// True when a component below `root` is a link to a folder: such a path is not listed.
bool reached_through_folder_link(const std::string& path, const std::string& root) {
    // A path outside the root yields no relative part and is not counted as reached through a
    // link.
    auto relative = relative_to_folder(path, root);
    if (!relative) return false;
    // The root itself is not tested, only what lies below it. With root "/ctx" and path
    // "/ctx/a/b", the loop tests "/ctx/a", then "/ctx/a/b", so a hit that is itself a link to a
    // folder is left out too.
    std::string walked = root;
    for (auto part : files::path_components(*relative)) {
        walked = files::join_path(walked, part);
        struct stat link {}, target {};
        // lstat looks at the link, stat at its target. A link to a regular file therefore passes,
        // and so does a broken link, whose stat fails.
        if (::lstat(walked.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && ::stat(walked.c_str(), &target) == 0 &&
            S_ISDIR(target.st_mode))
            return true;
    }
    return false;
}

ToolResult<Json> search_files(const FsToolEnv& env, const AgentToolContext& context, const SearchArgs& args) {
    const auto& search = env.file_search;
    std::string patterns = "[";
    for (std::size_t i = 0; i < args.exclude.size(); ++i) patterns += (i ? ", " : "") + quote::plain(args.exclude[i]);
    patterns += "]";
    log::info("[agent::fs_search_files] call query={}, root_path={}, reason={}, exclude_patterns={}", quote::plain(args.query),
              args.root ? "Some(" + quote::plain(*args.root) + ")" : std::string("None"), quote::plain(args.reason), patterns);
    std::optional<std::string> requested = args.root;
    // An empty rootPath is treated like an absent one, so it selects the active folder.
    if (requested && requested->empty()) requested.reset();
    // The root comes back canonical; outside the active folder this call also refuses private
    // paths and waits for the user's approval.
    auto root = resolve_fs_path(env, context, types::AgentFsOperation::Search, requested, args.reason);
    if (!root) return tool_fail(root.error());
    // A query of blanks only is refused as empty. The worker gets the trimmed text.
    auto query = ascii::trim(args.query);
    if (query.empty()) return tool_fail("File search query is empty");
    if (!search) return tool_fail("File search failed: file search is not available in this build");

    // on_event holds these locals by reference, so the worker must make its last call to it before
    // search returns.
    std::mutex mutex;
    // Ordered by path, which also gives the results their order.
    std::map<std::string, SearchHit> hits;
    // The private files, found at the first hit of two names and kept for the whole search; a
    // walk that fails keeps every such hit out.
    std::once_flag walk_once;
    std::optional<Result<PrivateFiles>> private_files;
    auto is_private = [&](const struct stat& st) {
        // A link count of 1 means the file has no second hard link, so the walk is not started for
        // it.
        if (!S_ISREG(st.st_mode) || st.st_nlink < 2) return false;
        // Concurrent callers wait here until the one walk is done, so the next line finds
        // private_files set.
        std::call_once(walk_once, [&] { private_files.emplace(PrivateFiles::find(env.private_paths)); });
        return !*private_files || (*private_files)->holds(st);
    };
    auto stop = std::make_shared<std::atomic<bool>>(false);
    AgentFileSearchRequest request{.root = *root,
                                   .query = std::string(query),
                                   .max_depth = 8,
                                   .stop = stop,
                                   .root_display = *root,
                                   .exclude_patterns = args.exclude,
                                   .on_event = [&](const types::SearchEventData& event) {
                                       // These point into the event and last only for this call;
                                       // what is kept is copied into the hit.
                                       const std::string* path = nullptr;
                                       std::string_view kind;
                                       const std::vector<std::string>* snippets = nullptr;
                                       if (event.index() == types::SearchEventData::Filename) {
                                           path = &std::get<types::SearchEventData::Filename>(event).path;
                                           kind = "filename";
                                       } else if (event.index() == types::SearchEventData::Dirname) {
                                           path = &std::get<types::SearchEventData::Dirname>(event).path;
                                           kind = "dirname";
                                       } else if (event.index() == types::SearchEventData::Content) {
                                           const auto& content = std::get<types::SearchEventData::Content>(event);
                                           path = &content.path;
                                           snippets = &content.snippets;
                                           kind = "content";
                                       } else {
                                           // Other events name no hit to record.
                                           return;
                                       }
                                       // A search above a private folder lists nothing of it,
                                       // nor a private file met under another name (a hard link).
                                       if (refuse_private_path(env, *path)) return;
                                       if (struct stat st {}; ::stat(path->c_str(), &st) == 0 && is_private(st)) return;
                                       // Taken only after the private tests, so their disk work
                                       // does not hold up other events.
                                       std::lock_guard lock(mutex);
                                       // A file found by name and again by contents stays one
                                       // entry, with matched_by "filename" and "content".
                                       auto [it, inserted] = hits.try_emplace(*path);
                                       auto& hit = it->second;
                                       if (inserted) {
                                           hit.path = *path;
                                           hit.name = files::file_name_of(*path);
                                       }
                                       // Repeated content events add snippets but list "content"
                                       // once.
                                       if (std::find(hit.matched_by.begin(), hit.matched_by.end(), kind) == hit.matched_by.end())
                                           hit.matched_by.emplace_back(kind);
                                       if (snippets) hit.snippets.insert(hit.snippets.end(), snippets->begin(), snippets->end());
                                       // Only a new path can reach the limit. Events already under
                                       // way may still add a few, so the map can end above 50.
                                       if (inserted && hits.size() >= kSearchHitLimit) stop->store(true);
                                   }};
    auto walked = search(request);
    std::map<std::string, SearchHit> taken;
    {
        std::lock_guard lock(mutex);
        taken = std::move(hits);
    }
    // An error after the stop flag is set counts as the normal end of a full search. Otherwise it
    // fails the call only when nothing was found; partial hits are returned and the error is
    // logged.
    if (!walked && !stop->load()) {
        if (taken.empty()) return tool_fail(Error::wrap("File search failed", walked.error()));
        log::info("[agent::fs_search_files] search_stream returned error after partial results: {}", walked.error());
    }
    // Counted before folder links are dropped: 50 collected with 3 dropped lists 47 and still
    // reports truncated. Exactly 50 matches report it too.
    const bool truncated = taken.size() >= kSearchHitLimit;
    Json results = Json::array();
    std::size_t listed = 0;
    for (auto& [path, hit] : taken) {
        if (reached_through_folder_link(path, *root)) continue;
        struct stat st {};
        // An entry gone since the walk stays listed, with isDirectory false and sizeBytes null.
        if (::stat(path.c_str(), &st) == 0) {
            hit.is_directory = S_ISDIR(st.st_mode);
            if (S_ISREG(st.st_mode)) hit.size = static_cast<std::uint64_t>(st.st_size);
        }
        results.push_back(Json{{"isDirectory", hit.is_directory},
                               {"matchedBy", hit.matched_by},
                               {"name", hit.name},
                               {"path", hit.path},
                               {"sizeBytes", hit.size ? Json(*hit.size) : Json(nullptr)},
                               {"snippets", hit.snippets}});
        ++listed;
    }
    log::info("[agent::fs_search_files] search_stream finished: matches={}, truncated={}", listed, truncated);
    return Json{{"query", args.query}, {"results", std::move(results)}, {"rootPath", *root}, {"truncated", truncated}};
}

} // namespace

AgentTool fs_search_files_tool(FsToolEnv env, AgentToolContext context) {
    AgentTool tool;
    // Built once, on the first call, and shared by every tool made here.
    static const auto definition =
        shared_tool_definition("fs_search_files",
                               std::string(kSearchDescription),
                               Json{{"type", "object"},
                 {"properties",
                  {{"query", {{"type", "string"}, {"description", "Text to search for in file names, folder names, and file contents."}}},
                   {"rootPath",
                    {{"type", "string"},
                     {"description",
                      "Optional absolute search root, a path relative to the active context folder, or a user-home path such as "
                      "\"~/Downloads\" or \"~/Documents\". Use \"~/Downloads\" for requests about downloads and \"~/Documents\" for "
                      "requests about documents."}}},
                   {"reason",
                    {{"type", "string"},
                     {"description", "Short explanation shown to the user when the search root is outside the active context folder."}}},
                   {"excludePatterns",
                    {{"type", "array"},
                     {"items", {{"type", "string"}}},
                     {"description", "Optional glob patterns to exclude from the search, e.g. \"**/node_modules/**\". Use this when "
                                     "the user asks to skip noisy folders."}}}}},
                 {"required", Json::array({"query"})},
                 {"additionalProperties", false}});
    tool.definition = definition;
    tool.prepare = [env = std::move(env), context = std::move(context)](
                       const Json& arguments) -> Result<std::function<ToolResult<Json>()>> {
        SearchArgs args;
        auto query = required_string_arg(arguments, "query");
        if (!query) return fail(query.error());
        args.query = std::move(*query);
        auto root = optional_string_arg(arguments, "rootPath");
        if (!root) return fail(root.error());
        args.root = std::move(*root);
        // An absent reason stays empty; a present one must be a string, so null is refused.
        if (auto r = arguments.find("reason"); r != arguments.end()) {
            if (!r->is_string()) return fail(std::string("invalid type: expected a string"));
            args.reason = r->get<std::string>();
        }
        if (auto e = arguments.find("excludePatterns"); e != arguments.end()) {
            if (!e->is_array()) return fail(std::string("invalid type: expected a sequence"));
            for (const auto& item : *e) {
                // One item of another type refuses the whole call.
                if (!item.is_string()) return fail(std::string("invalid type: expected a string"));
                args.exclude.push_back(item.get<std::string>());
            }
        }
        // env and context are copied, not moved, so prepare can be called again for the next
        // search.
        return [env, context, args = std::move(args)] { return search_files(env, context, args); };
    };
    return tool;
}

} // namespace merivane::agent::tools
