#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "types/canvas_clipboard/canvas_clipboard_command_records.hpp"
#include "types/canvas_clipboard/canvas_clipboard_events.hpp"
#include "types/clipboard/clipboard_command_records.hpp"

namespace merivane::framework {
class AppHandle;
}

// What the canvas clipboard's commands and its database work share: the snapshot and paste
// records and the checks every reader of clipboard content applies.
namespace merivane::types {

// The product marker of the content format.
inline constexpr std::string_view kCanvasClipboardApp = "merivane";

// What a copy or cut took from the database.
struct CanvasClipboardSnapshot {
    args::CanvasClipboardContent content;
    std::vector<std::string> source_context_ids; // one per entity, same order
    std::optional<std::string> owner_id;         // the database's current owner at the snapshot
};

// One paste, as the database worker carries it out.
struct CanvasClipboardPasteRequest {
    args::CanvasClipboardContent content;
    std::string context_id;
    std::vector<args::CanvasClipboardPlacement> placements;
    std::optional<std::string> owner_id;                          // the owner the page saw
    std::optional<std::vector<std::string>> source_context_ids;  // present: a move of a cut
};

struct CanvasClipboardPasteReply {
    CanvasClipboardApplyOutcome outcome = CanvasClipboardApplyOutcome::Applied;
    bool touched_synced_tables = false;
};

// The note's geometry must be finite with a positive scale ("invalid clipboard geometry"), its
// content and colour in their stored normal forms ("invalid clipboard note data").
Result<> validate_clipboard_note(const events::CanvasClipboardNote& note);
// Product marker, operation id, roots against entities, then each note; the first failure.
Result<> canvas_clipboard_validate_content(const args::CanvasClipboardContent& content);

// The stored normal forms: no CR and at most 1500 characters; "#" and six upper-case hex digits.
bool is_normal_note_content(std::string_view text);
bool is_normal_note_color(std::string_view color);

// The compact text of the content; the same content always gives the same bytes.
std::string canvas_clipboard_content_json(const args::CanvasClipboardContent& content);
// Plain text (the notes' contents joined by line feeds) and the content's JSON.
args::ClipboardPayload canvas_clipboard_payload(const args::CanvasClipboardContent& content);

// The canvas clipboard's entry for a change of the signed-in user, managed as state so that the
// sign-in side effects can reach it without depending on the canvas clipboard itself.
struct CanvasClipboardOwnerPort {
    std::function<void(const framework::AppHandle& app, const std::optional<std::string>& user_id)> set_owner;
};

} // namespace merivane::types
