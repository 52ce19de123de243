#include "plugins/db/mutations/group_plan_order.hpp"

namespace merivane::db {

// std::string compares through char_traits<char>, which orders bytes as unsigned char.
bool canvas_member_key_less(const CanvasGroupMemberRef& a, const CanvasGroupMemberRef& b) {
    return canvas_member_key(a) < canvas_member_key(b);
}

bool canvas_member_list_less(const std::vector<CanvasGroupMemberRef>& a, const std::vector<CanvasGroupMemberRef>& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return canvas_member_key_less(a.front(), b.front());
}

} // namespace merivane::db
