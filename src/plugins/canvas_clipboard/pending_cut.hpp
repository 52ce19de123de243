#pragma once

#include <memory>
#include <optional>
#include <string>

#include "framework/app_handle.hpp"
#include "plugins/canvas_clipboard/canvas_clipboard_state.hpp"

// Operations on the canvas clipboard's state. Each is called with the lock held.
namespace merivane::canvas_clipboard {

// The pending cut as the pages see it: the current revision, its operation id and its sources
// (source context and entity paired by position), or null and no sources.
types::events::CanvasPendingCutChangedData canvas_pending_cut_event(const CanvasClipboardFields& fields);

// Raises the revision and sends "canvas-pending-cut-changed-event"; a failed emission is logged
// and the state change stands.
void canvas_pending_cut_publish(CanvasClipboardFields& fields, const framework::AppHandle& app);

// Drops the pending cut and publishes, unless there is none or `operation_id` is given and is not
// the cut's.
void canvas_pending_cut_clear(CanvasClipboardFields& fields, const std::optional<std::string>& operation_id,
                              const framework::AppHandle& app);

// Keeps the pending cut only while the clipboard still holds its exact text and the database's
// owner is still the cut's.
void canvas_pending_cut_check(CanvasClipboardFields& fields, const types::args::ClipboardPayload& payload,
                              const std::optional<std::string>& current_owner, const framework::AppHandle& app);

// The content of a clipboard payload: the private format read strictly (no repeated keys,
// nothing after the object, nesting up to 128) and validated; anything else is none.
std::optional<types::args::CanvasClipboardContent> canvas_clipboard_content_from_payload(
    const types::args::ClipboardPayload& payload);

// A change of the signed-in user: a new owner raises the generation and drops the pending cut.
// Takes the lock itself, waiting without holding a thread.
void canvas_clipboard_set_owner(CanvasClipboardState& state, const std::optional<std::string>& user_id,
                                const framework::AppHandle& app);

// The port through which the sign-in side effects hand over the new owner; it finds the managed
// state through the application handle it is given.
std::shared_ptr<types::CanvasClipboardOwnerPort> canvas_clipboard_owner_port();

} // namespace merivane::canvas_clipboard
