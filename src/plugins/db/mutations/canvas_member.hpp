#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "plugins/db/mutations/statements.hpp"
#include "types/canvas_clipboard/canvas_clipboard_command_records.hpp"
#include "types/shared_enums.hpp"

// Canvas objects that can belong to a group: apps, splits, file tiles and notes, each with its
// member table and its word in messages. Wherever all kinds are walked, the order is app, split,
// file, note.
namespace merivane::db {

using types::CanvasGroupMemberKind;
using types::args::CanvasGroupMemberRef;

inline constexpr std::array<CanvasGroupMemberKind, 4> kCanvasMemberKinds = {
    CanvasGroupMemberKind::App, CanvasGroupMemberKind::Split, CanvasGroupMemberKind::File,
    CanvasGroupMemberKind::Note};

std::string_view canvas_member_word(CanvasGroupMemberKind kind);
SqlName canvas_member_table(CanvasGroupMemberKind kind);
std::optional<CanvasGroupMemberKind> canvas_member_kind_from_word(std::string_view word);

// "<word>:<id>". The word holds no colon, so the key names exactly one (kind, id) pair.
std::string canvas_member_key(const CanvasGroupMemberRef& member);
bool same_canvas_member(const CanvasGroupMemberRef& a, const CanvasGroupMemberRef& b);

// A set of members, keyed by member key.
using CanvasMemberSet = std::unordered_set<std::string>;

} // namespace merivane::db
