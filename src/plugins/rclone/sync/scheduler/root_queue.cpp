/*
 * Decides which sync root runs next and when to look again. reconcile_inventory fills the table,
 * select_next_root takes one due root and holds it as the selection, and record_root_outcome ends
 * the selection and sets the next due time; no second root can be selected while one is held. Two
 * flags share the turns: a success of the active root grants one turn to another root, and after
 * that turn the rest wait while an active root is pending. Roots are marked Removed instead of
 * being erased.
 */
#include "plugins/rclone/sync/scheduler/root_queue.hpp"

#include <limits>

#include "support/panic.hpp"

namespace merivane::rclone::sync {

namespace {

bool root_is_pending(const QueuedRoot& root) { return root.state == RootState::Idle || root.state == RootState::Backoff; }

std::chrono::seconds retry_delay(std::uint32_t failures_before) {
    if (failures_before == 0) return std::chrono::seconds(5);
    if (failures_before == 1) return std::chrono::seconds(15);
    return std::chrono::seconds(60);
}

} // namespace

std::size_t UuidHash::operator()(const wire::Uuid& id) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : id.bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

std::size_t RootQueue::reconcile_inventory(std::span<const InventoryRow> rows, QueueInstant now) {
    std::unordered_map<wire::Uuid, bool, UuidHash> present;
    bool any_active = false;
    for (const auto& row : rows) {
        present[row.id] = true;
        any_active = any_active || row.active;
        auto it = roots_.find(row.id);
        // A Removed root whose context is back gets a fresh entry, so leaving the inventory and
        // returning ends a Blocked or parked state.
        if (it != roots_.end() && it->second.state != RootState::Removed) {
            QueuedRoot& root = it->second;
            // Becoming active cuts short the wait of an idle or backed-off root, but a Blocked one
            // stays as it is.
            if (row.active && !root.active && root.state != RootState::Blocked) root.due = now;
            root.active = row.active;
        } else {
            roots_[row.id] = QueuedRoot{row.active, RootState::Idle, now, 0};
        }
    }
    std::size_t removed = 0;
    for (auto& [id, root] : roots_) {
        // Roots already Removed are skipped, so one disappearance is counted once.
        if (present.contains(id) || root.state == RootState::Removed) continue;
        if (selection_ && selection_->id == id && root.state == RootState::Selected) selection_.reset();
        root.state = RootState::Removed;
        ++removed;
    }
    if (!any_active) {
        inactive_turn_ = false;
        alternating_ = false;
    }
    return removed;
}

bool RootQueue::some_active_pending() const {
    for (const auto& [id, root] : roots_)
        if (root.active && root_is_pending(root)) return true;
    return false;
}

std::optional<wire::Uuid> RootQueue::select_next_root(QueueInstant now) {
    if (selection_) return std::nullopt;
    const wire::Uuid* best_active = nullptr;
    const wire::Uuid* best_inactive = nullptr;
    auto better = [&](const wire::Uuid* current, const wire::Uuid& candidate) {
        if (!current) return true;
        const auto& a = roots_.at(*current);
        const auto& b = roots_.at(candidate);
        if (b.due != a.due) return b.due < a.due;
        // Equal due times fall back to the id bytes, so the pick does not depend on the map's
        // iteration order.
        return candidate.bytes < current->bytes;
    };
    for (const auto& [id, root] : roots_) {
        if (!root_is_pending(root) || root.due > now) continue;
        const wire::Uuid*& best = root.active ? best_active : best_inactive;
        if (better(best, id)) best = &id;
    }

    const wire::Uuid* chosen = nullptr;
    if (best_active) {
        chosen = best_active;
        inactive_turn_ = false;
        alternating_ = false;
    } else if (inactive_turn_) {
        // The granted turn is kept until some other root is due.
        if (!best_inactive) return std::nullopt;
        chosen = best_inactive;
        inactive_turn_ = false;
        alternating_ = true;
    } else if (alternating_ && some_active_pending()) {
        // Example: the active root succeeds at 0 s and is due at 30 s, and another root then ends
        // at 10 s. Further due roots are held here until the active one is picked at 30 s.
        return std::nullopt;
    } else {
        chosen = best_inactive;
    }
    if (!chosen) return std::nullopt;

    auto it = roots_.find(*chosen);
    if (it == roots_.end()) panic("selected root disappeared");
    it->second.state = RootState::Selected;
    selection_ = Selection{it->first, it->second.active};
    return it->first;
}

std::optional<QueueInstant> RootQueue::next_wake_instant() const {
    if (selection_) return std::nullopt;
    // The same condition under which select_next_root holds back the other roots. Without it a
    // held root that is already due would give a past instant, and the scheduler would turn
    // without waiting.
    const bool active_only = !inactive_turn_ && alternating_ && some_active_pending();
    std::optional<QueueInstant> earliest;
    for (const auto& [id, root] : roots_) {
        if (!root_is_pending(root) || (active_only && !root.active)) continue;
        if (!earliest || root.due < *earliest) earliest = root.due;
    }
    return earliest;
}

void RootQueue::record_root_outcome(const wire::Uuid& id, RootOutcome outcome, QueueInstant now) {
    auto selection = std::exchange(selection_, std::nullopt);
    if (!selection || selection->id != id) return;
    auto it = roots_.find(id);
    if (it == roots_.end()) return;
    QueuedRoot& root = it->second;
    switch (outcome) {
    case RootOutcome::Synced:
        root.state = RootState::Idle;
        // The interval follows the active flag as it was at selection, not a later change of the
        // root's own flag.
        root.due = now + (selection->active ? std::chrono::seconds(30) : std::chrono::seconds(60));
        root.failures = 0;
        if (selection->active) inactive_turn_ = true;
        break;
    case RootOutcome::RetryLater:
        root.state = RootState::Backoff;
        // The delay uses the count before this failure: 0 gives 5 s, 1 gives 15 s, 2 and more give
        // 60 s.
        root.due = now + retry_delay(root.failures);
        if (root.failures < std::numeric_limits<std::uint32_t>::max()) ++root.failures;
        break;
    case RootOutcome::RequiresAttention:
        root.state = RootState::Blocked;
        break;
    case RootOutcome::Stopped:
        // With the selection already cleared, Selected keeps the root out of root_is_pending, so
        // it is not picked again.
        root.state = RootState::Selected;
        root.due = now;
        break;
    }
}

void RootQueue::mark_running(const wire::Uuid& id) {
    auto it = roots_.find(id);
    if (!selection_ || selection_->id != id || it == roots_.end()) panic("queued root disappeared");
    it->second.state = RootState::Running;
}

void RootQueue::park_selected(QueueInstant now) {
    auto selection = std::exchange(selection_, std::nullopt);
    if (!selection) return;
    auto it = roots_.find(selection->id);
    if (it == roots_.end()) return;
    it->second.state = RootState::Selected;
    it->second.due = now;
}

const QueuedRoot* RootQueue::find(const wire::Uuid& id) const {
    // Since entries are not erased, the pointer given stays valid while the queue lives, though
    // later calls change what it shows.
    auto it = roots_.find(id);
    return it == roots_.end() ? nullptr : &it->second;
}

std::optional<wire::Uuid> RootQueue::selected() const {
    if (!selection_) return std::nullopt;
    return selection_->id;
}

} // namespace merivane::rclone::sync
