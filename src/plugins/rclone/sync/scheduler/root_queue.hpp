#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "support/json/uuid.hpp"
#include "types/db/row_records.hpp"

// The table of the signed-in user's sync roots and the rules that order their jobs: the active
// context's root first, one other root after each of its successes, backoff after failures.
// Plain data on a monotonic time the caller gives; owned by the scheduler task alone, so it takes
// no lock.
namespace merivane::rclone::sync {

using QueueClock = std::chrono::steady_clock;
using QueueInstant = QueueClock::time_point;

enum class RootState { Selected, Running, Idle, Backoff, Blocked, Removed };
enum class RootOutcome { Synced, RetryLater, RequiresAttention, Stopped };

struct QueuedRoot {
    bool active = false;
    RootState state = RootState::Idle;
    QueueInstant due{};
    std::uint32_t failures = 0;
};

// One context of the signed-in user, as the inventory query gives it.
using InventoryRow = types::ContextInventoryRow;

struct UuidHash {
    std::size_t operator()(const wire::Uuid& id) const noexcept;
};

class RootQueue {
public:
    // Folds a new inventory in; gives the number of roots newly removed.
    std::size_t reconcile_inventory(std::span<const InventoryRow> rows, QueueInstant now);
    std::optional<wire::Uuid> select_next_root(QueueInstant now);
    std::optional<QueueInstant> next_wake_instant() const;
    void record_root_outcome(const wire::Uuid& id, RootOutcome outcome, QueueInstant now);

    // The selected root becomes Running; the selection stays.
    void mark_running(const wire::Uuid& id);
    // Clears the selection and leaves the root Selected with due now: it is not eligible again
    // until its context leaves the inventory.
    void park_selected(QueueInstant now);

    const QueuedRoot* find(const wire::Uuid& id) const;
    std::optional<wire::Uuid> selected() const;

private:
    struct Selection {
        wire::Uuid id;
        bool active = false;
    };
    bool some_active_pending() const;

    std::unordered_map<wire::Uuid, QueuedRoot, UuidHash> roots_;
    std::optional<Selection> selection_;
    bool inactive_turn_ = false;
    bool alternating_ = false;
};

} // namespace merivane::rclone::sync
