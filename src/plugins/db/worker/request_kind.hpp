#pragma once

#include <string_view>

namespace merivane::db {

// The requests of the database worker, each with the text naming it in logs and errors. A new
// request is one line here, or, for a command's request, named by its row (DbWorkerRequestKind::of).
#define MERIVANE_DB_WORKER_REQUESTS(X)                                      \
    X(probe, "probe")                                                       \
    X(readonly_query, "readonly query")                                     \
    X(canvas_app_previews, "canvas app previews query")                     \
    X(file_browser_sort_preferences, "file browser sort preferences query") \
    X(global_search, "global search query")                                 \
    X(last_search_history, "last search history entries query")            \
    X(canvas_app_usage_stats, "canvas app usage stats query")               \
    X(pool_snapshot_subscription, "pool snapshot subscription")             \
    X(pool_changes_subscription, "pool changes subscription")               \
    X(mutation, "mutation")                                                 \
    X(canvas_clipboard_snapshot, "canvas clipboard snapshot")               \
    X(canvas_clipboard_paste, "canvas clipboard paste")                     \
    X(current_user, "current user query")                                   \
    X(sync_read_preparation, "sync read preparation")                       \
    X(sync_shape_apply, "sync shape apply")                                 \
    X(sync_shape_state_update, "sync shape state update")                   \
    X(sync_write_preparation, "sync write preparation")                     \
    X(sync_write_response_apply, "sync write response apply")               \
    X(sync_retryable_write_update, "sync retryable write update")           \
    X(terminal_sync_write_update, "terminal sync write update")             \
    X(sync_blocked_mutations, "sync blocked mutations query")               \
    /* Sent when the server ended, so that the worker starts it again; does nothing itself. */ \
    X(server_restart, "embedded DB server restart")                         \
    X(shutdown, "shutdown")

// What a request to the worker is: one of the requests listed above, or a command's, named by its
// row (its text is the command's name). A plain value, compared by what it names.
class DbWorkerRequestKind {
public:
#define MERIVANE_DB_WORKER_REQUEST_MEMBER(name, text) static const DbWorkerRequestKind name;
    MERIVANE_DB_WORKER_REQUESTS(MERIVANE_DB_WORKER_REQUEST_MEMBER)
#undef MERIVANE_DB_WORKER_REQUEST_MEMBER

    // The request of the command of `row`, which declares it.
    template <class Row>
    static constexpr DbWorkerRequestKind of(const Row& row) {
        return DbWorkerRequestKind(Listed::none, row.name);
    }

    constexpr std::string_view text() const { return text_; }
    constexpr bool operator==(const DbWorkerRequestKind&) const = default;

private:
    enum class Listed {
        none,
#define MERIVANE_DB_WORKER_REQUEST_ENUM(name, text) name,
        MERIVANE_DB_WORKER_REQUESTS(MERIVANE_DB_WORKER_REQUEST_ENUM)
#undef MERIVANE_DB_WORKER_REQUEST_ENUM
    };
    constexpr DbWorkerRequestKind(Listed listed, std::string_view text) : listed_(listed), text_(text) {}

    Listed listed_;
    std::string_view text_;
};

#define MERIVANE_DB_WORKER_REQUEST_DEFINITION(name, text) \
    inline constexpr DbWorkerRequestKind DbWorkerRequestKind::name{DbWorkerRequestKind::Listed::name, text};
MERIVANE_DB_WORKER_REQUESTS(MERIVANE_DB_WORKER_REQUEST_DEFINITION)
#undef MERIVANE_DB_WORKER_REQUEST_DEFINITION

// The text naming a request in logs and errors.
constexpr std::string_view db_worker_request_kind_text(DbWorkerRequestKind kind) { return kind.text(); }

} // namespace merivane::db
