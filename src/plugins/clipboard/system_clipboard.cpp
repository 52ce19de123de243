/*
 * Moves a ClipboardPayload to and from the system clipboard through a list of platform entries. A
 * read asks for text and the private format, then folds the entries into the payload; a write
 * turns the payload into entries and hands them over in one platform call. Both pass through
 * with_open_clipboard_context, which holds the state's mutex, opens the context when there is none
 * and turns an exception into an error. Failures carry the codes 601 to 603 from clipboard_error.
 */
#include "plugins/clipboard/system_clipboard.hpp"

#include <exception>

#include "support/json/utf8.hpp"
#include "support/log.hpp"

namespace merivane::clipboard {

namespace {

using platform::clipboard::ClipboardFormat;
using platform::clipboard::CustomEntry;
using platform::clipboard::TextEntry;

constexpr std::string_view kClipboardPoisonedLock = "poisoned lock: another task failed inside";

Error clipboard_operation_failed(Error cause) { return clipboard_error(ClipboardErrorKind::OperationFailed, std::move(cause)); }

bool clipboard_holds_private_format(const std::vector<ClipboardEntry>& entries) {
    for (const auto& entry : entries)
        if (const auto* custom = std::get_if<CustomEntry>(&entry); custom && custom->name == kPrivateClipboardFormat)
            return true;
    return false;
}

// Runs `operation` with the state locked and the context open. An exception that leaves the
// operation marks the state for good: what it left behind on the clipboard is unknown.
template <class T, class Op>
Result<T> with_open_clipboard_context(ClipboardState& state, Op operation) {
    // Held until the function returns, so the catch block below also sets the poisoned flag under
    // the lock. The mutex is not recursive: an operation must not call back into a function that
    // takes the same state.
    std::lock_guard lock(state.mutex);
    // Checked before the context is used or opened. Nothing here clears the flag, so after one
    // exception each later read or write on this state fails with 603.
    if (state.poisoned) return std::unexpected(clipboard_operation_failed(Error(std::string(kClipboardPoisonedLock))));
    if (!state.context) {
        auto opened = state.system->open();
        // A failed open leaves the context null and the state unpoisoned, so the next operation
        // tries to open it again.
        if (!opened) return std::unexpected(clipboard_error(ClipboardErrorKind::OpeningFailed, opened.error()));
        state.context = std::move(*opened);
    }
    try {
        // An error the operation returns as a Result passes straight through and does not poison
        // the state; only a thrown exception does.
        return operation(*state.context);
    } catch (const std::exception& e) {
        state.poisoned = true;
        return std::unexpected(clipboard_operation_failed(Error(e.what())));
    }
}

} // namespace

Error clipboard_error(ClipboardErrorKind kind, std::optional<Error> cause) {
    // The code is the enumerator's position added to 601, so reordering ClipboardErrorKind changes
    // the codes callers see: OperationFailed is 2 and gives 603.
    const auto code = 601 + static_cast<std::int32_t>(kind);
    std::string message = kind == ClipboardErrorKind::OpeningFailed ? "Failed to open clipboard"
                          : kind == ClipboardErrorKind::EmptyPayload ? "Clipboard payload is empty"
                                                                     : "Clipboard operation failed";
    if (!cause) return Error::coded(code, std::move(message));
    return Error::coded(code, std::move(message), std::move(*cause));
}

ClipboardPayload payload_from_entries(const std::vector<ClipboardEntry>& entries) {
    ClipboardPayload payload;
    for (const auto& entry : entries) {
        if (const auto* text = std::get_if<TextEntry>(&entry)) {
            payload.text = text->text;
            continue;
        }
        const auto& custom = std::get<CustomEntry>(entry);
        if (custom.name != kPrivateClipboardFormat) continue;
        std::string bytes(custom.bytes.begin(), custom.bytes.end());
        // Invalid bytes give an empty string rather than null, so the caller can still tell that
        // the private format was present. A lone byte 0xFF, for example, reads as "".
        payload.custom_json = wire::utf8::valid(bytes) ? std::move(bytes) : std::string();
    }
    return payload;
}

std::vector<ClipboardEntry> entries_from_payload(const ClipboardPayload& payload) {
    std::vector<ClipboardEntry> entries;
    if (payload.text) entries.push_back(TextEntry{*payload.text});
    // Tests presence, not content: an empty customJson still becomes an entry, with zero bytes.
    if (payload.custom_json)
        entries.push_back(CustomEntry{std::string(kPrivateClipboardFormat),
                                      std::vector<std::uint8_t>(payload.custom_json->begin(), payload.custom_json->end())});
    return entries;
}

Result<std::vector<ClipboardEntry>> read_clipboard_entries(
    ClipboardState& state, const std::vector<ClipboardFormat>& formats) {
    return with_open_clipboard_context<std::vector<ClipboardEntry>>(state, [&](platform::clipboard::ClipboardContext& context) {
        std::vector<ClipboardEntry> entries;
        if (auto batch = context.read_formats(formats)) {
            entries = std::move(*batch);
        } else {
            log::warn("[clipboard] read: batch get failed: {}", batch.error());
            // After a failed batch each format is tried alone, and one that fails or is absent is
            // skipped. The result can therefore be an empty list and still count as success.
            for (const auto& format : formats)
                if (auto one = context.read_format(format); one && *one) entries.push_back(std::move(**one));
        }
        // The private format gets one more request of its own when the steps above did not deliver
        // it, even if the caller's list did not name it. A failure here is dropped, so text
        // already read is still returned.
        if (!clipboard_holds_private_format(entries)) {
            auto raw = context.read_format(ClipboardFormat::custom(std::string(kPrivateClipboardFormat)));
            if (raw && *raw) entries.push_back(std::move(**raw));
        }
        return entries;
    });
}

Result<> write_clipboard_entries(ClipboardState& state, const std::vector<ClipboardEntry>& entries) {
    return with_open_clipboard_context<void>(state, [&](platform::clipboard::ClipboardContext& context) -> Result<> {
        // A single text entry goes through set_text. A lone private entry, or text together with
        // the private format, goes through set_entries in one call.
        auto written = entries.size() == 1 && std::holds_alternative<TextEntry>(entries[0])
                           ? context.set_text(std::get<TextEntry>(entries[0]).text)
                           : context.set_entries(entries);
        if (!written) return std::unexpected(clipboard_operation_failed(written.error()));
        return {};
    });
}

Result<ClipboardPayload> read_system_clipboard(ClipboardState& state) {
    auto entries = read_clipboard_entries(
        state, {ClipboardFormat::text(), ClipboardFormat::custom(std::string(kPrivateClipboardFormat))});
    if (!entries) return std::unexpected(std::move(entries).error());
    return payload_from_entries(*entries);
}

Result<> write_system_clipboard(ClipboardState& state, const ClipboardPayload& payload) {
    auto entries = entries_from_payload(payload);
    // Decided before the lock is taken, so an empty payload gives 602 even on a poisoned state.
    if (entries.empty()) return std::unexpected(clipboard_error(ClipboardErrorKind::EmptyPayload));
    auto written = write_clipboard_entries(state, entries);
    if (!written) return std::unexpected(std::move(written).error());
    return {};
}

} // namespace merivane::clipboard
