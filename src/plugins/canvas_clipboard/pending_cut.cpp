/*
 * Keeps the pending cut in step with the clipboard and the signed-in user, and announces its
 * changes. The check and the change of owner both drop a cut through canvas_pending_cut_clear,
 * which resets it and then publishes. The other operations rely on the caller's lock, while
 * canvas_clipboard_set_owner queues for it, so its change may take effect after it has returned.
 */
#include "plugins/canvas_clipboard/pending_cut.hpp"

#include "commands/event_emitter.hpp"
#include "support/log.hpp"
#include "types/canvas_clipboard/canvas_clipboard_command_records.hpp"
#include "types/canvas_clipboard/canvas_clipboard_events.hpp"
#include "types/clipboard/clipboard_command_records.hpp"

namespace merivane::canvas_clipboard {

types::events::CanvasPendingCutChangedData canvas_pending_cut_event(const CanvasClipboardFields& fields) {
    types::events::CanvasPendingCutChangedData event;
    event.revision = fields.revision;
    if (!fields.pending) return event;
    const auto& cut = *fields.pending;
    event.operation_id = cut.content.operation_id;
    // The shorter list sets the count, which keeps both indexes in range: three context ids and
    // two entities give two sources.
    const std::size_t n = std::min(cut.source_context_ids.size(), cut.content.entities.size());
    for (std::size_t i = 0; i < n; ++i) event.sources.push_back({cut.source_context_ids[i], cut.content.entities[i]});
    return event;
}

void canvas_pending_cut_publish(CanvasClipboardFields& fields, const framework::AppHandle& app) {
    // Raised before the event is built, so the event carries the new number: 4 becomes 5 and 5 is
    // sent.
    ++fields.revision;
    if (auto sent = commands::emit<types::events::CanvasPendingCutChangedEvent>(app, canvas_pending_cut_event(fields)); !sent)
        log::warn("[canvasClipboard] emit failed: {}", sent.error());
}

void canvas_pending_cut_clear(CanvasClipboardFields& fields, const std::optional<std::string>& operation_id,
                              const framework::AppHandle& app) {
    if (!fields.pending) return;
    if (operation_id && *operation_id != fields.pending->content.operation_id) return;
    // Reset before publishing, so the event shows no cut.
    fields.pending.reset();
    canvas_pending_cut_publish(fields, app);
}

void canvas_pending_cut_check(CanvasClipboardFields& fields, const types::args::ClipboardPayload& payload,
                              const std::optional<std::string>& current_owner, const framework::AppHandle& app) {
    if (!fields.pending) return;
    // A payload without custom_json counts as changed text and ends the cut.
    const bool same_text = payload.custom_json && *payload.custom_json == fields.pending->clipboard_json;
    if (same_text && fields.pending->owner_id == current_owner) return;
    canvas_pending_cut_clear(fields, std::nullopt, app);
}

std::optional<types::args::CanvasClipboardContent> canvas_clipboard_content_from_payload(
    const types::args::ClipboardPayload& payload) {
    if (!payload.custom_json) return std::nullopt;
    auto content = wire::read_text<types::args::CanvasClipboardContent>(*payload.custom_json);
    if (!content || !types::canvas_clipboard_validate_content(*content)) return std::nullopt;
    return std::move(*content);
}

void canvas_clipboard_set_owner(CanvasClipboardState& state, const std::optional<std::string>& user_id,
                                const framework::AppHandle& app) {
    // The user id and the handle are captured by value because the callback may run later, on the
    // thread that releases the lock.
    state.lock_async([user_id, app](CanvasClipboardState::Locked fields) {
        // The same user reported again leaves the generation alone, so scopes already handed out
        // stay valid.
        if (fields->owner_id == user_id) return;
        fields->owner_id = user_id;
        // Raised even without a pending cut, so that pastes with an older scope become Stale.
        ++fields->generation;
        canvas_pending_cut_clear(*fields, std::nullopt, app);
    });
}

std::shared_ptr<types::CanvasClipboardOwnerPort> canvas_clipboard_owner_port() {
    return std::make_shared<types::CanvasClipboardOwnerPort>(types::CanvasClipboardOwnerPort{
        [](const framework::AppHandle& app, const std::optional<std::string>& user_id) {
            if (auto state = app.state<CanvasClipboardState>()) canvas_clipboard_set_owner(*state, user_id, app);
        }});
}

} // namespace merivane::canvas_clipboard
