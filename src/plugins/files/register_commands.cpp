#include "plugins/files/register_commands.hpp"

#include <memory>

#include "commands/command_wrapper.hpp"
#include "commands/event_emitter.hpp"
#include "commands/install.hpp"
#include "commands/page_channel.hpp"
#include "commands/ports/file_ports.hpp"
#include "commands/ports/shell_ports.hpp"
#include "framework/runtime.hpp"
#include "plugins/files/copy_job/commands.hpp"
#include "plugins/files/disk/disks.hpp"
#include "plugins/files/disk/mount_watcher.hpp"
#include "plugins/files/file_metadata/command.hpp"
#include "plugins/files/files_rows.hpp"
#include "plugins/files/get_icon_for_file/icon_cache/cache.hpp"
#include "plugins/files/get_icon_for_file/icon_files.hpp"
#include "plugins/files/link_processing/commands.hpp"
#include "plugins/files/search/commands.hpp"
#include "plugins/files/search/search.hpp"
#include "support/files/path_components.hpp"
#include "support/log.hpp"
#include "types/files/files_command_records.hpp"
#include "types/files/files_events.hpp"
#include "types/system_records.hpp"

// g++ 12 reports a false maybe-uninitialized inside Result<std::vector<...>> moves.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace merivane::files {
namespace {

using commands::CommandContext;
using commands::CommandFailure;
using commands::CommandResult;
namespace rows = commands::rows;

// Blocking work on the running application's pool; without one the task is dropped (its owners
// answer for it when it is destroyed).
void spawn_on_app_pool(std::move_only_function<void()> task) {
    if (auto* app = framework::app_handle()) app->runtime().spawn_blocking(std::move(task));
}

// "search-progress-event" to the file browser's windows; a failed send is logged and dropped.
void emit_search_progress(const types::SearchEventData& data) {
    const framework::AppHandle* app = framework::app_handle();
    if (!app) return;
    if (auto sent = commands::emit<types::events::SearchProgressEvent>(*app, data); !sent)
        log::error("emit error: {}", sent.error());
}

} // namespace

void install(commands::Install& in) {
    auto exit = in.use<commands::ports::ExitStatus>();
    auto folders = in.use<commands::ports::ShellFolders>();
    auto services = register_commands(in.commands(), {.shutting_down = [exit] { return exit->shutting_down(); },
                                                      .local_data_folder = [folders]() -> Result<std::string> {
                                                          auto folder = TRY(folders->local_data_folder());
                                                          return folder.string();
                                                      }});
    in.provide(commands::ports::FileOperations{
        .active = [copies = services.copies] { return static_cast<std::size_t>(copies->active_operations()); }});
    in.provide(commands::ports::FileSearch{
        .search = [search = services.search](const commands::ports::FileSearchCall& r) -> Result<> {
            auto done = file_search_worker({.root = r.root,
                                            .query = r.query,
                                            .max_depth = r.max_depth,
                                            .on_event = r.on_event,
                                            .root_path = r.root_display,
                                            .patterns = r.exclude_patterns,
                                            .cancel = r.stop},
                                           *search);
            if (!done) return fail(done.error());
            return {};
        }});
    in.manage(std::make_shared<DiskChangeNotifier>());
    auto cache = services.icons;
    in.provide(commands::ports::AppIcons{.icon_path = [cache](const std::string& program) -> std::optional<std::string> {
        auto icons = cache->get_icon_for_app(program);
        if (!icons || icons->empty()) return std::nullopt;
        return icons->front().path;
    }});
    // Background services: the icon cache's warm-up on the blocking pool (the discovered
    // applications are not available in this build: it has none to load) and the watcher of disk
    // changes, state of the application that the stop slot joins.
    in.on(commands::Sequence::start, [cache](framework::AppHandle& app) -> Result<> {
        app.runtime().spawn_blocking([cache] { cache->warm({}); });
        auto broadcasts = app.state<platform::messages::SystemBroadcasts>();
        if (!broadcasts) {
            log::warn("[setup] disk changes cannot be watched: the system broadcasts are not available in this build");
            return {};
        }
        auto watcher = MountWatcher::start(*broadcasts);
        if (!watcher) {
            log::warn("[setup] disk changes cannot be watched: {}", watcher.error());
            return {};
        }
        // The queue it posts into lives as long as the watcher.
        app.manage(std::shared_ptr<MountWatcher>(watcher->release(), [broadcasts](MountWatcher* held) { delete held; }));
        return {};
    });
    in.on(commands::Sequence::stop, [](framework::AppHandle& app) -> Result<> {
        if (auto watcher = app.state<MountWatcher>()) watcher->stop();
        return {};
    });
}

FilesServices register_commands(commands::CommandRegistry& registry, FilesOptions options) {
    BlockingSpawner spawn = options.spawn_blocking ? std::move(options.spawn_blocking) : BlockingSpawner(spawn_on_app_pool);
    auto search_state = std::make_shared<SearchState>();
    auto type_names = search_state->type_names;
    auto metadata = std::make_shared<FileMetadataCommands>(spawn, type_names);
    auto copies = std::make_shared<CopyJobService>(
        CopyJobService::Options{spawn, std::move(options.shutting_down), nullptr, kCopySlots});

    auto searches = std::make_shared<FileSearchService>(spawn,
                                                        options.emit_search_progress
                                                            ? std::move(options.emit_search_progress)
                                                            : SearchEventSink(emit_search_progress),
                                                        FileSearchWorker{}, search_state);
    registry.add(rows::search_file_browser,
                 [searches](const CommandContext&, std::string root, std::string query, std::optional<std::uint64_t> max_depth,
                            std::vector<std::string> filter) -> CommandResult<types::SearchEventData> {
                     return searches->start(root, query, max_depth, std::move(filter));
                 });
    registry.add(rows::stop_search_file_browser,
                 [searches](const CommandContext&, std::optional<std::string> root,
                            std::optional<std::string> query) -> CommandResult<types::SearchEventData> {
                     return searches->stop(root.value_or(""), query.value_or(""));
                 });
    registry.add(rows::get_files_metadata,
                 [type_names](const CommandContext&, std::string folder) -> CommandResult<types::FilesMetadata> {
                     auto files = read_files_metadata(folder, *type_names);
                     if (!files) return fail(std::move(files).error());
                     return types::FilesMetadata{std::move(*files)};
                 });
    registry.add(rows::get_folder_size, [metadata](const CommandContext& call, std::string path) -> CommandResult<std::uint64_t> {
        auto reply = std::make_shared<commands::DeferredReply<std::uint64_t>>(call.defer<std::uint64_t>());
        metadata->get_folder_size(std::move(path), [reply](Result<std::uint64_t> r) {
            reply->finish(std::move(r));
        });
        return 0;
    });
    registry.add(rows::path_entry_exists, [](const CommandContext&, std::string path) -> CommandResult<bool> {
        return path_entry_exists(path);
    });
    registry.add(rows::list_tree_children,
                 [metadata](const CommandContext& call, std::string folder,
                            std::optional<std::uint64_t> limit) -> CommandResult<std::vector<types::TreeFolderMetadata>> {
                     using List = std::vector<types::TreeFolderMetadata>;
                     auto reply = std::make_shared<commands::DeferredReply<List>>(call.defer<List>());
                     metadata->list_tree_children(std::move(folder), limit, [reply](Result<List> r) {
                         reply->finish(std::move(r));
                     });
                     return List{};
                 });
    registry.add(rows::start_copy_job,
                 [copies](const CommandContext&, types::args::CopyJobRequest request,
                          commands::PageChannel on_update) -> CommandResult<std::string> {
                     // A page that stopped listening does not disturb the job: failed sends are dropped.
                     auto started = copies->start_copy_job(
                         std::move(request), [on_update](const types::CopyJobUpdate& u) { (void)on_update.send(u); });
                     if (!started) return fail(std::move(started.error()));
                     return std::move(*started);
                 });
    registry.add(rows::cancel_copy_job, [copies](const CommandContext&, std::string job_id) -> CommandResult<bool> {
        return copies->cancel_copy_job(job_id);
    });
    registry.add(rows::replace_move_path,
                 [copies](const CommandContext& call,
                          types::args::ReplaceMovePathRequest request) -> CommandResult<types::ReplaceMovePathResult> {
                     using R = types::ReplaceMovePathResult;
                     auto reply = std::make_shared<commands::DeferredReply<R>>(call.defer<R>());
                     copies->replace_move_path(std::move(request), [reply](R r) { reply->finish(std::move(r)); });
                     return R{};
                 });
    auto data_folder = std::move(options.local_data_folder);
    // The machine's shell icons and shortcut resolver, held by the icon and link bodies.
    auto shell_icons = options.shell_icons ? options.shell_icons : std::make_shared<platform::shell::ShellIcons>();
    auto shell_links = options.shell_links ? options.shell_links : std::make_shared<platform::shell::ShellLinks>();
    auto icons = std::make_shared<IconCache>(IconCache::Options{
        [data_folder]() -> Result<std::string> {
            if (!data_folder) return fail(types::Error{500, "Can't get app local data dir: no path resolver"});
            auto folder = data_folder();
            if (!folder) return fail(Error::coded(500, "Can't get app local data dir", folder.error()));
            return join_path(*folder, "app_icons");
        },
        nullptr, shell_icons});
    registry.add(rows::get_icon_for_app, [icons](const CommandContext&, std::string path) -> CommandResult<std::vector<types::Icon>> {
        return icons->get_icon_for_app(path);
    });
    registry.add(rows::get_icon_for_file, [icons](const CommandContext&, std::string path) -> CommandResult<std::vector<types::Icon>> {
        return icons->get_icon_for_file(path);
    });
    registry.add(rows::get_app_for_path, [shell_icons](const CommandContext&, std::string path) -> CommandResult<std::string> {
        return get_app_for_path(*shell_icons, path);
    });
    registry.add(rows::get_disks, [](const CommandContext&) -> CommandResult<types::events::DiskList> { return get_disks(); });
    registry.add(rows::get_link_target,
                 [shell_links](const CommandContext&, std::string path) -> CommandResult<types::LinkTargetResult> {
                     return get_link_target(*shell_links, path);
                 });
    return {icons, copies, search_state};
}

} // namespace merivane::files
