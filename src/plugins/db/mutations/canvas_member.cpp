#include "plugins/db/mutations/canvas_member.hpp"

namespace merivane::db {

std::string_view canvas_member_word(CanvasGroupMemberKind kind) {
    switch (kind) {
    case CanvasGroupMemberKind::App: return "app";
    case CanvasGroupMemberKind::Split: return "split";
    case CanvasGroupMemberKind::File: return "file";
    case CanvasGroupMemberKind::Note: return "note";
    }
    return "app";
}

SqlName canvas_member_table(CanvasGroupMemberKind kind) {
    switch (kind) {
    case CanvasGroupMemberKind::App: return "canvas_app";
    case CanvasGroupMemberKind::Split: return "canvas_split";
    case CanvasGroupMemberKind::File: return "canvas_file";
    case CanvasGroupMemberKind::Note: return "canvas_note";
    }
    return "canvas_app";
}

std::optional<CanvasGroupMemberKind> canvas_member_kind_from_word(std::string_view word) {
    for (auto kind : kCanvasMemberKinds)
        if (canvas_member_word(kind) == word) return kind;
    return std::nullopt;
}

std::string canvas_member_key(const CanvasGroupMemberRef& member) {
    std::string key(canvas_member_word(member.kind));
    key += ':';
    key += member.id;
    return key;
}

bool same_canvas_member(const CanvasGroupMemberRef& a, const CanvasGroupMemberRef& b) {
    return a.kind == b.kind && a.id == b.id;
}

} // namespace merivane::db
