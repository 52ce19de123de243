#pragma once

#include <vector>

#include "plugins/db/mutations/canvas_member.hpp"

// The two orders of the canvas group plan. Both depend only on member keys and list lengths, never
// on hash or row order, so one canvas always yields one plan.
namespace merivane::db {

// Byte-wise order of the member keys ("<word>:<id>"): app, file, note, split blocks, each by id.
bool canvas_member_key_less(const CanvasGroupMemberRef& a, const CanvasGroupMemberRef& b);

// Longer lists first; lists of equal length by the key of their first members. Both lists must
// hold at least one member, already in key order.
bool canvas_member_list_less(const std::vector<CanvasGroupMemberRef>& a, const std::vector<CanvasGroupMemberRef>& b);

} // namespace merivane::db
