#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/clipboard/clipboard.hpp"
#include "plugins/clipboard/clipboard_state.hpp"
#include "types/clipboard/clipboard_command_records.hpp"
#include "types/error.hpp"

// Reading and writing the system clipboard as plain text plus the program's private format.
namespace merivane::clipboard {

using platform::clipboard::ClipboardEntry;
using types::args::ClipboardPayload;

// The private clipboard format: a JSON text, stored as its UTF-8 bytes without a terminator.
inline constexpr std::string_view kPrivateClipboardFormat = "com.merivane.clipboard";

enum class ClipboardErrorKind { OpeningFailed, EmptyPayload, OperationFailed };

// 601 opening failed, 602 empty payload, 603 operation failed, with their messages; `cause` is
// what failed underneath (none for the empty payload).
Error clipboard_error(ClipboardErrorKind kind, std::optional<Error> cause = std::nullopt);

// Later text entries replace earlier ones; the private format's bytes become "customJson" ("" when
// they are not UTF-8); other entries are dropped.
ClipboardPayload payload_from_entries(const std::vector<ClipboardEntry>& entries);
// A text entry when "text" is present (empty included), then the private format when "customJson" is.
std::vector<ClipboardEntry> entries_from_payload(const ClipboardPayload& payload);

// The blocking operations: lock the state, open the context on first use, run the platform calls.
Result<std::vector<ClipboardEntry>> read_clipboard_entries(
    ClipboardState& state, const std::vector<platform::clipboard::ClipboardFormat>& formats);
Result<> write_clipboard_entries(ClipboardState& state,
                                                            const std::vector<ClipboardEntry>& entries);

// The payload on the clipboard now; an empty clipboard reads as both fields null. Blocking: call
// from the blocking pool (asynchronous command bodies run there).
Result<ClipboardPayload> read_system_clipboard(ClipboardState& state);
// Replaces the clipboard's content; 602 without touching it when both fields are null.
Result<> write_system_clipboard(ClipboardState& state, const ClipboardPayload& payload);

} // namespace merivane::clipboard
