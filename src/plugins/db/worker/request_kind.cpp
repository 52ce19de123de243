/*
 * Turns a request kind of the worker into the fixed text that names it, through one switch with a
 * case per listed request and a fallback after it.
 */
#include "plugins/db/worker/request_kind.hpp"

namespace merivane::db {

// The views returned point at string literals, so they stay valid for the whole run and need no
// copy. The texts repeat, word for word, those in the header's MERIVANE_DB_WORKER_REQUESTS list,
// so a wording changed in one place has to change in the other.
std::string_view db_worker_request_kind_text(DbWorkerRequestKind kind) {
    switch (kind) {
    case DbWorkerRequestKind::probe: return "probe";
    case DbWorkerRequestKind::readonly_query: return "readonly query";
    case DbWorkerRequestKind::canvas_app_previews: return "canvas app previews query";
    case DbWorkerRequestKind::file_browser_sort_preferences: return "file browser sort preferences query";
    case DbWorkerRequestKind::global_search: return "global search query";
    case DbWorkerRequestKind::last_search_history: return "last search history entries query";
    case DbWorkerRequestKind::canvas_app_usage_stats: return "canvas app usage stats query";
    case DbWorkerRequestKind::pool_snapshot_subscription: return "pool snapshot subscription";
    case DbWorkerRequestKind::pool_changes_subscription: return "pool changes subscription";
    case DbWorkerRequestKind::mutation: return "mutation";
    case DbWorkerRequestKind::canvas_clipboard_snapshot: return "canvas clipboard snapshot";
    case DbWorkerRequestKind::canvas_clipboard_paste: return "canvas clipboard paste";
    case DbWorkerRequestKind::current_user: return "current user query";
    case DbWorkerRequestKind::sync_read_preparation: return "sync read preparation";
    case DbWorkerRequestKind::sync_shape_apply: return "sync shape apply";
    case DbWorkerRequestKind::sync_shape_state_update: return "sync shape state update";
    case DbWorkerRequestKind::sync_write_preparation: return "sync write preparation";
    case DbWorkerRequestKind::sync_write_response_apply: return "sync write response apply";
    case DbWorkerRequestKind::sync_retryable_write_update: return "sync retryable write update";
    case DbWorkerRequestKind::terminal_sync_write_update: return "terminal sync write update";
    case DbWorkerRequestKind::sync_blocked_mutations: return "sync blocked mutations query";
    case DbWorkerRequestKind::server_restart: return "embedded DB server restart";
    case DbWorkerRequestKind::shutdown: return "shutdown";
    }
    // Stands after the switch rather than in a default label, so a value that matches no case
    // still gets a text.
    return "unknown";
}

} // namespace merivane::db
