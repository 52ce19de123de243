#include "types/canvas_clipboard/canvas_clipboard_records.hpp"

#include <cmath>

#include "support/json/utf8.hpp"
#include "support/json/uuid.hpp"
#include "support/json/wire.hpp"

namespace merivane::types {

namespace {

constexpr std::size_t kClipboardNoteMaxChars = 1500;

bool clipboard_upper_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

} // namespace

bool is_normal_note_content(std::string_view text) {
    std::size_t chars = 0;
    for (char c : text) {
        if (c == '\r') return false;
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
    }
    return chars <= kClipboardNoteMaxChars;
}

bool is_normal_note_color(std::string_view color) {
    if (color.size() != 7 || color[0] != '#') return false;
    for (char c : color.substr(1))
        if (!clipboard_upper_hex_digit(c)) return false;
    return true;
}

Result<> validate_clipboard_note(const events::CanvasClipboardNote& note) {
    if (!std::isfinite(note.position.x) || !std::isfinite(note.position.y) || !std::isfinite(note.scale) ||
        !(note.scale > 0))
        return fail("invalid clipboard geometry");
    if (!is_normal_note_content(note.content) || !is_normal_note_color(note.color))
        return fail("invalid clipboard note data");
    return {};
}

Result<> canvas_clipboard_validate_content(const args::CanvasClipboardContent& content) {
    if (content.app != kCanvasClipboardApp) return fail("unsupported canvas clipboard");
    TRY(wire::Uuid::parse(content.operation_id));
    if (content.roots.empty() || content.roots.size() != content.entities.size()) return fail("invalid clipboard roots");
    for (std::size_t i = 0; i < content.roots.size(); ++i) {
        const auto& root = content.roots[i];
        TRY(wire::Uuid::parse(root.id));
        for (std::size_t j = 0; j < i; ++j)
            if (content.roots[j].id == root.id) return fail("duplicate clipboard identity");
        const auto& note = std::get<events::CanvasClipboardNote>(content.entities[i]);
        if (root.kind != CanvasGroupMemberKind::Note || root.id != note.id) return fail("invalid clipboard identity");
        TRY(validate_clipboard_note(note));
    }
    return {};
}

std::string canvas_clipboard_content_json(const args::CanvasClipboardContent& content) { return wire::to_text(content); }

args::ClipboardPayload canvas_clipboard_payload(const args::CanvasClipboardContent& content) {
    std::string text;
    for (std::size_t i = 0; i < content.entities.size(); ++i) {
        if (i > 0) text += '\n';
        text += std::get<events::CanvasClipboardNote>(content.entities[i]).content;
    }
    return {std::move(text), canvas_clipboard_content_json(content)};
}

} // namespace merivane::types
