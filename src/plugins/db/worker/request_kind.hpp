#pragma once

#include <string_view>

namespace merivane::db {

// The requests of the database worker, in their fixed order.
enum class DbWorkerRequestKind {
    probe,
    readonly_query,
    canvas_app_previews,
    file_browser_sort_preferences,
    global_search,
    last_search_history,
    canvas_app_usage_stats,
    pool_snapshot_subscription,
    pool_changes_subscription,
    mutation,
    canvas_clipboard_snapshot,
    canvas_clipboard_paste,
    current_user,
    sync_read_preparation,
    sync_shape_apply,
    sync_shape_state_update,
    sync_write_preparation,
    sync_write_response_apply,
    sync_retryable_write_update,
    terminal_sync_write_update,
    sync_blocked_mutations,
    // Sent when the server ended, so that the worker starts it again; does nothing itself.
    server_restart,
    shutdown,
};

// The text naming a request in logs and errors.
std::string_view db_worker_request_kind_text(DbWorkerRequestKind kind);

} // namespace merivane::db
