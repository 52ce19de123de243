/*
 * Runs the copy, cut, paste and read commands over the locked state, the system clipboard and the
 * database port. A cut is written to the clipboard first and becomes pending once its text reads
 * back unchanged. A paste that names the cut's operation id moves the notes if the clipboard text,
 * the content and the owner still match; without an id it copies. The commands take the lock
 * before their first port call, so no other command can change the pending cut between its check
 * and its use. Failing ports end a command with an error, while an outdated paste answers with an
 * outcome.
 */
#include "plugins/canvas_clipboard/canvas_clipboard_commands.hpp"

#include "plugins/canvas_clipboard/pending_cut.hpp"

namespace merivane::canvas_clipboard {

namespace {

using types::CanvasClipboardApplyOutcome;

// Both must name the same notes in the same places: compared field by field, numbers exactly.
bool same_clipboard_content(const types::args::CanvasClipboardContent& a, const types::args::CanvasClipboardContent& b) {
    // The sizes are compared first because the loops below index b by a's positions. Order counts:
    // the same notes listed in another order are not the same content.
    if (a.app != b.app || a.operation_id != b.operation_id || a.roots.size() != b.roots.size() ||
        a.entities.size() != b.entities.size())
        return false;
    for (std::size_t i = 0; i < a.roots.size(); ++i)
        if (a.roots[i].kind != b.roots[i].kind || a.roots[i].id != b.roots[i].id) return false;
    for (std::size_t i = 0; i < a.entities.size(); ++i) {
        // std::get throws when an entity holds another alternative, so a further kind of entity
        // needs its own comparison here.
        const auto& x = std::get<types::events::CanvasClipboardNote>(a.entities[i]);
        const auto& y = std::get<types::events::CanvasClipboardNote>(b.entities[i]);
        if (x.id != y.id || x.position.x != y.position.x || x.position.y != y.position.y || x.scale != y.scale ||
            x.content != y.content || x.color != y.color)
            return false;
    }
    return true;
}

} // namespace

Error canvas_clipboard_database_error(const Error& error) {
    return Error::coded(kCanvasClipboardDatabaseErrorCode, "Canvas clipboard database operation failed", error);
}

Error canvas_clipboard_state_error(const Error& error) {
    return Error::coded(kCanvasClipboardStateErrorCode, "Canvas clipboard state is unavailable", error);
}

ClipboardCommandResult<bool> canvas_clipboard_write(CanvasClipboardState& state, const SystemClipboardPort& clipboard,
                                                    const CanvasClipboardDatabasePort& db, const framework::AppHandle& app,
                                                    const types::args::CanvasClipboardWriteArgs& args) {
    auto fields = state.lock();
    // A failure here, or in the write or read-back below, returns before the clear, so an earlier
    // pending cut stays.
    auto snapshot = db.snapshot(args.members);
    if (!snapshot) return fail(canvas_clipboard_database_error(snapshot.error()));
    const auto payload = types::canvas_clipboard_payload(snapshot->content);
    if (auto written = clipboard.write(payload); !written) return fail(std::move(written).error());
    auto read_back = clipboard.read();
    if (!read_back) return fail(std::move(read_back).error());
    // The write has replaced the earlier cut's text, so that cut ends here, whichever it was, even
    // if the comparison below fails.
    canvas_pending_cut_clear(*fields, std::nullopt, app);
    // The clipboard may have changed between the write and the read. That is answered with false,
    // not an error, and no cut is recorded.
    if (read_back->custom_json != payload.custom_json) return false;
    if (args.cut) {
        // The kept text is what canvas_pending_cut_check later compares with the clipboard. The
        // snapshot is moved from here, after the payload was built from it.
        fields->pending = CanvasPendingCut{std::move(snapshot->content), std::move(snapshot->source_context_ids),
                                           std::move(snapshot->owner_id), *payload.custom_json};
        // Replacing a cut publishes twice: from revision 4, the clear sends 5 without a cut and
        // this sends 6 with the new one.
        canvas_pending_cut_publish(*fields, app);
    }
    return true;
}

ClipboardCommandResult<CanvasClipboardApplyOutcome> canvas_clipboard_paste(
    CanvasClipboardState& state, const SystemClipboardPort& clipboard, const CanvasClipboardDatabasePort& db,
    const framework::AppHandle& app, const types::args::CanvasClipboardPasteArgs& args) {
    auto fields = state.lock();
    // A scope read at generation 3 is refused once a change of owner has made it 4, before the
    // clipboard or the database is touched.
    if (args.scope.generation != fields->generation) return CanvasClipboardApplyOutcome::Stale;
    if (auto valid = types::canvas_clipboard_validate_content(args.content); !valid)
        return fail(canvas_clipboard_database_error(valid.error()));

    types::CanvasClipboardPasteRequest request{args.content, args.context_id, args.placements, args.scope.owner_id,
                                               std::nullopt};
    if (args.operation_id) {
        auto payload = clipboard.read();
        if (!payload) return fail(std::move(payload).error());
        // The match is on text, so serializing the same content must give exactly the text that
        // was put on the clipboard.
        const std::string written = types::canvas_clipboard_content_json(args.content);
        if (*args.operation_id != args.content.operation_id || payload->custom_json != written)
            return CanvasClipboardApplyOutcome::Stale;
        const auto& cut = fields->pending;
        // The clipboard still matches but the cut is gone, for example cancelled or already tried
        // as a move. The distinct outcome tells this apart from outdated content.
        if (!cut || cut->content.operation_id != *args.operation_id) return CanvasClipboardApplyOutcome::NeedsCopyPlan;
        if (!same_clipboard_content(cut->content, args.content) || cut->owner_id != args.scope.owner_id)
            return CanvasClipboardApplyOutcome::Stale;
        // The sources come from the pending cut, not from the caller. They are copied because the
        // cut must survive a failed paste.
        request.source_context_ids = cut->source_context_ids;
    }
    auto reply = db.paste(std::move(request));
    // An error returns before the clear below, so the cut stays pending; an answered paste ends
    // it.
    if (!reply) return fail(canvas_clipboard_database_error(reply.error()));
    // The move was tried: whatever it answered, the cut cannot be pasted as a move again.
    if (args.operation_id) canvas_pending_cut_clear(*fields, args.operation_id, app);
    return reply->outcome;
}

ClipboardCommandResult<types::CanvasClipboardRead> canvas_clipboard_read(CanvasClipboardState& state,
                                                                         const SystemClipboardPort& clipboard,
                                                                         const CanvasClipboardDatabasePort& db,
                                                                         const framework::AppHandle& app) {
    auto fields = state.lock();
    auto payload = clipboard.read();
    if (!payload) return fail(std::move(payload).error());
    auto owner = db.current_owner();
    if (!owner) return fail(canvas_clipboard_database_error(owner.error()));
    // Runs before the event is built, so a cut the clipboard or the owner no longer supports is
    // not reported as pending.
    canvas_pending_cut_check(*fields, *payload, *owner, app);
    types::CanvasClipboardRead read;
    read.content = canvas_clipboard_content_from_payload(*payload);
    read.payload = std::move(*payload);
    read.pending = canvas_pending_cut_event(*fields);
    // The caller hands this scope back when pasting: the generation is compared with the state and
    // the owner with the pending cut. The owner is moved last, after the check has used it.
    read.scope = {fields->generation, std::move(*owner)};
    return read;
}

ClipboardCommandResult<types::events::CanvasPendingCutChangedData> canvas_pending_cut_get(
    CanvasClipboardState& state, const SystemClipboardPort& clipboard, const CanvasClipboardDatabasePort& db,
    const framework::AppHandle& app) {
    auto fields = state.lock();
    if (!fields->pending) return canvas_pending_cut_event(*fields);
    auto payload = clipboard.read();
    if (!payload) return fail(std::move(payload).error());
    auto owner = db.current_owner();
    if (!owner) return fail(canvas_clipboard_database_error(owner.error()));
    // The check may drop the cut and raise the revision, say from 7 to 8; the event built
    // afterwards then carries 8 and no sources.
    canvas_pending_cut_check(*fields, *payload, *owner, app);
    return canvas_pending_cut_event(*fields);
}

void canvas_pending_cut_cancel(CanvasClipboardState& state, const framework::AppHandle& app,
                               const std::string& operation_id) {
    auto fields = state.lock();
    // Passing the id keeps a late cancel of an older cut from dropping a newer one.
    canvas_pending_cut_clear(*fields, operation_id, app);
}

ClipboardCommandResult<void> clipboard_write(CanvasClipboardState& state, const SystemClipboardPort& clipboard,
                                         const framework::AppHandle& app, const types::args::ClipboardPayload& payload) {
    auto fields = state.lock();
    if (auto written = clipboard.write(payload); !written) return fail(std::move(written).error());
    canvas_pending_cut_clear(*fields, std::nullopt, app);
    return {};
}

} // namespace merivane::canvas_clipboard
