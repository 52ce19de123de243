/*
 * Records notifications in a journal and decides whether each one reaches the pages, a system
 * toast or a queue that waits for its context. The hub's center mutex guards the journal, the
 * order list and the queues; work under it is kept to these, and events and toasts follow after it
 * is released. Publishing, listing, flushing and lookup first claim the center for the signed-in
 * user, which drops application entries left by another user. The order list points into the
 * journal, so both must change together.
 */
#include "plugins/notifications/center.hpp"

#include <algorithm>

#include "plugins/notifications/events.hpp"
#include "plugins/notifications/hub.hpp"
#include "plugins/notifications/system_toast.hpp"
#include "plugins/notifications/withdraw.hpp"
#include "support/json/text_buffers.hpp"
#include "support/json/wire.hpp"
#include "support/log.hpp"

namespace merivane::notifications {
namespace ev = types::events;

namespace {

// How a notification's audience relates to the active context when it is published. ForeignContext
// is the one case in which the pages get no event at once.
enum class AppDelivery { ActiveContext, ForeignContext, Unaddressed, Everyone };

std::string_view center_outcome_name(PublishOutcome o) {
    switch (o) {
    case PublishOutcome::Published: return "Published";
    case PublishOutcome::Updated: return "Updated";
    default: return "Duplicate";
    }
}
std::string_view center_delivery_name(AppDelivery d) {
    switch (d) {
    case AppDelivery::ActiveContext: return "ActiveContext";
    case AppDelivery::ForeignContext: return "ForeignContext";
    case AppDelivery::Unaddressed: return "Unaddressed";
    default: return "Everyone";
    }
}
std::string_view center_system_name(ev::SystemDelivery d) {
    switch (d) {
    case ev::SystemDelivery::Forwarded: return "Forwarded";
    case ev::SystemDelivery::Withheld: return "Withheld";
    case ev::SystemDelivery::AlreadyShown: return "AlreadyShown";
    default: return "NotAddressed";
    }
}

// Null when the audience names no context. Otherwise the pointer aims into `audience` and is valid
// only as long as that object is unchanged.
const std::string* center_context_of(const ev::Audience& audience) {
    if (audience.index() != ev::Audience::Context) return nullptr;
    return &std::get<ev::Audience::Context>(audience).context_id;
}

// Whether a notification addressed to `context` belongs to the active context: an unknown cache
// counts as yes, no context as no.
bool center_in_active_context(const ActiveContext& active, const std::string& context) {
    switch (active.state) {
    case ActiveContext::State::Unknown: return true;
    case ActiveContext::State::NoContext: return false;
    default: return active.context_id == context;
    }
}

// Matches by address with a linear scan; an entry that is not listed changes nothing.
void center_remove_from_order(std::deque<const NotificationHub::Entry*>& order, const NotificationHub::Entry* entry) {
    if (auto it = std::find(order.begin(), order.end(), entry); it != order.end()) order.erase(it);
}

// Under the center lock: marks the live ones among `ids` as dismissed.
std::vector<RemovedNotification> notification_center_mark_dismissed(NotificationHub::Center& c, const std::vector<std::string>& ids) {
    std::vector<RemovedNotification> removed;
    for (const auto& id : ids) {
        auto it = c.journal.find(id);
        // Unknown and already dismissed ids are skipped, so passing the same id twice reports it
        // once.
        if (it == c.journal.end() || it->second.dismissed) continue;
        // The entry stays in the journal and the order list, so a later publish with Dedup::Once
        // still finds the id and counts as a duplicate.
        it->second.dismissed = true;
        const auto& e = it->second.envelope;
        removed.push_back({e.id, e.audience, e.kind});
    }
    return removed;
}

std::vector<ev::NotificationId> center_ids_of(const std::vector<RemovedNotification>& removed) {
    std::vector<ev::NotificationId> ids;
    ids.reserve(removed.size());
    for (const auto& r : removed) ids.push_back(r.id);
    return ids;
}

// A live journal entry with its text, written once here rather than on every listing.
NotificationHub::Entry center_entry(ev::NotificationEnvelope envelope) {
    // The JSON text belongs to exactly this envelope. Changing an envelope means building a new
    // entry here, or the text listing would differ from the typed one.
    NotificationHub::Entry entry{std::move(envelope), false, {}};
    wire::write(entry.envelope, entry.json);
    return entry;
}

// Under the center lock: a new live entry at the back; the oldest beyond the limit leave silently.
void notification_center_insert(NotificationHub::Center& c, NotificationHub::Entry entry) {
    // The id is copied before the entry that holds it is moved into the journal.
    auto id = entry.envelope.id.value;
    auto [at, inserted] = c.journal.insert_or_assign(std::move(id), std::move(entry));
    // Assigning to an existing key reuses its element, whose address is already listed; without
    // this step it would be listed twice.
    if (!inserted) center_remove_from_order(c.order, &at->second);
    c.order.push_back(&at->second);
    while (c.order.size() > kJournalLimit) {
        // The front pointer aims at the element about to be erased, so its id is copied and the
        // pointer removed first. Dismissed entries count towards the limit: the 2049th entry
        // pushes out the oldest one, live or not.
        auto oldest = c.order.front()->envelope.id.value;
        c.order.pop_front();
        c.journal.erase(oldest);
    }
}

// Shared by dismissal and by removal of what has already vanished from the system; only the former
// asks the system to withdraw its copy. The result counts entries that were live, so repeating a
// call returns 0 and emits nothing.
std::size_t center_remove(const framework::AppHandle& app, const std::vector<std::string>& ids, bool withdraw_from_os) {
    auto hub = hub_of(app);
    if (!hub) return 0;
    std::vector<RemovedNotification> removed;
    {
        std::lock_guard lock(hub->center_mutex);
        removed = notification_center_mark_dismissed(hub->center, ids);
    }
    if (withdraw_from_os) withdraw_os_notifications(app, removed);
    hide_system_toasts(app, removed);
    emit_removed(app, center_ids_of(removed));
    return removed.size();
}

ev::SystemDelivery center_raise(const framework::AppHandle& app, const NotificationHub& hub, const ev::NotificationEnvelope& envelope) {
    // Tested before suppression, so a notification that came from the system is reported as
    // already shown even while toasts are suppressed.
    if (envelope.origin == ev::Origin::System) return ev::SystemDelivery::AlreadyShown;
    if (hub.system_toasts_suppressed()) return ev::SystemDelivery::Withheld;
    deliver_system_toast(app, envelope);
    return ev::SystemDelivery::Forwarded;
}

// Calls `each(live, entry)` under the center lock for what the pages list, newest first: the live
// entries of the active context and those addressed to no context; `live` bounds their count.
template <class F>
void center_each_listed(const framework::AppHandle& app, F&& each) {
    // Claiming locks the same mutex, so it has to finish before the lock below is taken.
    center::claim_for_current_user(app);
    auto hub = hub_of(app);
    if (!hub) return;
    auto active = hub->active_context();
    std::lock_guard lock(hub->center_mutex);
    const auto& c = hub->center;
    for (auto it = c.order.rbegin(); it != c.order.rend(); ++it) {
        const auto& entry = **it;
        if (entry.dismissed) continue;
        const auto* context = center_context_of(entry.envelope.audience);
        if (context && !center_in_active_context(active, *context)) continue;
        // The size passed on includes dismissed entries and those of other contexts, so it is an
        // upper bound. The callback runs under the lock and must not call anything that takes it
        // again.
        each(c.order.size(), entry);
    }
}

} // namespace

namespace center {

// Makes the signed-in user the owner of the center. The first owner inherits everything recorded
// so far. When the owner changes from A to B, entries of application origin are dropped, dismissed
// ones included, while those of system origin stay.
void claim_for_current_user(const framework::AppHandle& app) {
    auto hub = hub_of(app);
    if (!hub) return;
    auto user = hub->signed_in_user(app);
    // With no user known the owner is left as it is, so A signing out and in again keeps the
    // journal.
    if (!user) return;
    std::vector<RemovedNotification> removed;
    {
        std::lock_guard lock(hub->center_mutex);
        auto& c = hub->center;
        if (c.owner == user) return;
        bool first = !c.owner;
        c.owner = *user;
        if (first) return;
        // The order list is pruned first because the test reads entries through pointers that the
        // journal loop below invalidates.
        std::erase_if(c.order, [](const NotificationHub::Entry* entry) { return entry->envelope.origin == ev::Origin::App; });
        for (auto it = c.journal.begin(); it != c.journal.end();) {
            const auto& entry = it->second;
            if (entry.envelope.origin != ev::Origin::App) {
                ++it;
                continue;
            }
            // Dismissed entries leave without a report, since their removal was already announced
            // when they were dismissed.
            if (!entry.dismissed) removed.push_back({entry.envelope.id, entry.envelope.audience, entry.envelope.kind});
            it = c.journal.erase(it);
        }
        for (auto it = c.pending.begin(); it != c.pending.end();) {
            // Queues hold ids only, so those without a journal entry are removed here, including
            // any that the journal limit had pushed out earlier.
            std::erase_if(it->second, [&](const std::string& id) { return !c.journal.contains(id); });
            it = it->second.empty() ? c.pending.erase(it) : std::next(it);
        }
    }
    hide_system_toasts(app, removed);
    emit_removed(app, center_ids_of(removed));
    if (!removed.empty()) log::debug("[claim_for_current_user] dropped {} of the previous user", removed.size());
}

// Records the notification, then works out its delivery from the audience and the active context.
// Duplicates stop after the journal step. A foreign context gets neither event nor toast now, but
// its id can wait in a queue until that context becomes active.
PublishOutcome publish(const framework::AppHandle& app, ev::NotificationEnvelope envelope) {
    claim_for_current_user(app);
    auto hub = hub_of(app);
    if (!hub) return PublishOutcome::Duplicate;
    PublishOutcome outcome = PublishOutcome::Published;
    // The text is written before the lock is taken, which keeps the locked part short. The
    // envelope is copied because the events below still need it.
    auto entry = center_entry(envelope);
    {
        std::lock_guard lock(hub->center_mutex);
        auto& c = hub->center;
        auto it = c.journal.find(envelope.id.value);
        if (it != c.journal.end()) {
            // Dedup::Once refuses any id in the journal, even a dismissed one. Otherwise the new
            // entry replaces the old: a live one gives Updated, a dismissed one comes back to life
            // and gives Published.
            if (envelope.dedup == ev::Dedup::Once) {
                outcome = PublishOutcome::Duplicate;
            } else {
                outcome = it->second.dismissed ? PublishOutcome::Published : PublishOutcome::Updated;
                it->second = std::move(entry);
                // The replacement keeps its address but counts as newest, so its pointer moves to
                // the back.
                center_remove_from_order(c.order, &it->second);
                c.order.push_back(&it->second);
            }
        } else {
            notification_center_insert(c, std::move(entry));
        }
    }
    if (outcome == PublishOutcome::Duplicate) {
        log::debug("[publish] {} is a duplicate", envelope.id.value);
        return outcome;
    }

    AppDelivery delivery = AppDelivery::Everyone;
    // This pointer aims into `envelope` and is used down to the queueing below, so the envelope
    // must not be moved from before then.
    const std::string* context = center_context_of(envelope.audience);
    if (envelope.audience.index() == ev::Audience::Unaddressed) delivery = AppDelivery::Unaddressed;
    else if (context)
        delivery = center_in_active_context(hub->active_context(), *context) ? AppDelivery::ActiveContext : AppDelivery::ForeignContext;

    ev::SystemDelivery system;
    if (envelope.origin == ev::Origin::System) system = ev::SystemDelivery::AlreadyShown;
    else if (delivery == AppDelivery::ForeignContext || delivery == AppDelivery::Unaddressed) system = ev::SystemDelivery::NotAddressed;
    else system = center_raise(app, *hub, envelope);

    log::debug("[publish] {} -> {} delivery={} system={}", envelope.id.value, center_outcome_name(outcome),
                  center_delivery_name(delivery), center_system_name(system));

    if (delivery != AppDelivery::ForeignContext) {
        if (outcome == PublishOutcome::Updated) emit_updated(app, envelope);
        else emit_published(app, envelope, system);
        return outcome;
    }
    // Without this deferral a foreign notification is only recorded, and the pages find it by
    // listing once its context is active.
    if (envelope.deferral == ev::Deferral::UntilContext) {
        {
            std::lock_guard lock(hub->center_mutex);
            auto& queue = hub->center.pending[*context];
            // An id waits once however often it is published. A sixth id pushes the oldest out of
            // the queue, but that one's journal entry remains.
            if (std::find(queue.begin(), queue.end(), envelope.id.value) == queue.end()) {
                queue.push_back(envelope.id.value);
                while (queue.size() > kPendingLimit) queue.pop_front();
            }
        }
        // The context may have become active between the delivery decision and the queueing, and a
        // flush in that gap would have missed this id. Asking again closes the gap.
        auto now = hub->active_context();
        if (now.state == ActiveContext::State::Context && now.context_id == *context) notification_center_flush_pending(app);
    }
    return outcome;
}

} // namespace center

std::size_t notification_center_dismiss(const framework::AppHandle& app, const std::vector<std::string>& ids) {
    return center_remove(app, ids, true);
}

std::size_t notification_center_remove_vanished(const framework::AppHandle& app, const std::vector<std::string>& ids) {
    return center_remove(app, ids, false);
}

// Delivers what waited for the context that is now active. Unless a definite context is known, the
// queues stay untouched.
void notification_center_flush_pending(const framework::AppHandle& app) {
    center::claim_for_current_user(app);
    auto hub = hub_of(app);
    if (!hub) return;
    auto active = hub->active_context();
    if (active.state != ActiveContext::State::Context) return;
    std::vector<ev::NotificationEnvelope> due;
    {
        std::lock_guard lock(hub->center_mutex);
        auto& c = hub->center;
        // Taking the whole queue out under the lock means that two flushes at once cannot deliver
        // the same ids twice.
        auto node = c.pending.extract(active.context_id);
        if (node.empty()) return;
        for (const auto& id : node.mapped()) {
            auto it = c.journal.find(id);
            // Entries dismissed or pushed out while waiting are skipped. The envelope comes from
            // the journal, so a notification replaced in the meantime is delivered with its latest
            // content.
            if (it != c.journal.end() && !it->second.dismissed) due.push_back(it->second.envelope);
        }
    }
    // The toast decision is made first because the published event carries its result.
    for (const auto& envelope : due) emit_published(app, envelope, center_raise(app, *hub, envelope));
}

// Replaces the content of a known entry without raising a toast or changing its place in the
// order. An unknown id is ignored.
void notification_center_update_in_place(const framework::AppHandle& app, const ev::NotificationEnvelope& envelope) {
    auto hub = hub_of(app);
    if (!hub) return;
    bool live = false;
    auto entry = center_entry(envelope);
    {
        std::lock_guard lock(hub->center_mutex);
        auto it = hub->center.journal.find(envelope.id.value);
        if (it != hub->center.journal.end()) {
            // Keeps the dismissed mark, so unlike a publish, an update cannot bring a dismissed
            // notification back.
            entry.dismissed = it->second.dismissed;
            live = !entry.dismissed;
            it->second = std::move(entry);
        }
    }
    // The pages only hear of an entry that list_notifications shows.
    if (!live) return;
    if (const auto* context = center_context_of(envelope.audience)) {
        auto active = hub->active_context();
        // An unknown context passes, the same rule that the listing uses.
        if (active.state == ActiveContext::State::NoContext ||
            (active.state == ActiveContext::State::Context && active.context_id != *context))
            return;
    }
    emit_updated(app, envelope);
}

bool notification_center_contains(const framework::AppHandle& app, const std::string& id) {
    center::claim_for_current_user(app);
    auto hub = hub_of(app);
    if (!hub) return false;
    std::lock_guard lock(hub->center_mutex);
    // Dismissed entries count as contained, so this says whether the id is recorded, not whether
    // it is visible.
    return hub->center.journal.contains(id);
}

std::vector<ev::NotificationEnvelope> list_notifications(const framework::AppHandle& app) {
    std::vector<ev::NotificationEnvelope> out;
    center_each_listed(app, [&](std::size_t live, const NotificationHub::Entry& entry) {
        // Reserves once, at the first listed entry, so an empty list allocates nothing.
        if (out.empty()) out.reserve(live);
        out.push_back(entry.envelope);
    });
    return out;
}

std::string list_notifications_text(const framework::AppHandle& app) {
    std::string out = wire::take_text_buffer();
    out += '[';
    center_each_listed(app, [&](std::size_t, const NotificationHub::Entry& entry) {
        // More than the opening bracket means an entry was already written: the first gives "[a",
        // the second adds ",b".
        if (out.size() > 1) out += ',';
        out += entry.json;
    });
    out += ']';
    return wire::settle_text_buffer(std::move(out));
}

} // namespace merivane::notifications
