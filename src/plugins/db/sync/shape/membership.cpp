#include "plugins/db/sync/shape/membership.hpp"

#include <fmt/format.h>

namespace merivane::db {
namespace {

std::string json_kind_text(const Json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
    if (v.is_number_unsigned()) return fmt::format("integer `{}`", v.get<std::uint64_t>());
    if (v.is_number_integer()) return fmt::format("integer `{}`", v.get<std::int64_t>());
    if (v.is_number_float()) return fmt::format("floating point `{}`", v.get<double>());
    if (v.is_string()) return fmt::format("string {}", v.dump());
    if (v.is_array()) return "sequence";
    return "map";
}

Error invalid_type(const Json& v, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}", json_kind_text(v), expected));
}

Result<std::uint64_t> read_usize(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) return fail(fmt::format("invalid value: integer `{}`, expected usize", v.get<std::int64_t>()));
    return fail(invalid_type(v, "usize"));
}

Result<std::string> read_text(const Json& v) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    return v.get<std::string>();
}

// The fields of a record given as an object (by key) or an array (in order).
Result<std::vector<std::optional<Json>>> record_fields(const Json& v, const std::vector<std::string_view>& names,
                                                       std::string_view display, std::size_t required) {
    std::vector<std::optional<Json>> out(names.size());
    if (v.is_object()) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto it = v.find(std::string(names[i]));
            if (it != v.end()) out[i] = *it;
        }
        return out;
    }
    if (v.is_array()) {
        if (v.size() > names.size())
            return fail(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
        if (v.size() < required)
            return fail(fmt::format("invalid length {}, expected {} with {} elements", v.size(), display, required));
        for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i];
        return out;
    }
    return fail(invalid_type(v, display));
}

Result<ShapeTag> shape_tag_from_json_value(const Json& v) {
    auto f = TRY(record_fields(v, {"pos", "value"}, "struct ShapeTag", 2));
    if (!f[0]) return fail("missing field `pos`");
    if (!f[1]) return fail("missing field `value`");
    ShapeTag tag;
    tag.pos = TRY(read_usize(*f[0]));
    tag.value = TRY(read_text(*f[1]));
    return tag;
}

Result<ShapeMembershipRow> shape_membership_row_from_json_value(const Json& v) {
    auto f = TRY(record_fields(v, {"tags", "active_conditions", "pending_value", "pending_delete"},
                               "struct ShapeMembershipRow", 0));
    ShapeMembershipRow row;
    if (f[0]) {
        if (!f[0]->is_array()) return fail(invalid_type(*f[0], "a sequence"));
        for (const auto& element : *f[0]) row.tags.insert(TRY(shape_tag_from_json_value(element)));
    }
    if (f[1] && !f[1]->is_null()) {
        if (!f[1]->is_array()) return fail(invalid_type(*f[1], "a sequence"));
        std::vector<bool> conditions;
        for (const auto& element : *f[1]) {
            if (!element.is_boolean()) return fail(invalid_type(element, "a boolean"));
            conditions.push_back(element.get<bool>());
        }
        row.active_conditions = std::move(conditions);
    }
    if (f[2] && !f[2]->is_null()) {
        if (!f[2]->is_object()) return fail(invalid_type(*f[2], "a map"));
        row.pending_value = *f[2];
    }
    if (f[3]) {
        if (!f[3]->is_boolean()) return fail(invalid_type(*f[3], "a boolean"));
        row.pending_delete = f[3]->get<bool>();
    }
    return row;
}

std::optional<std::string> json_string_value_of(const Json& values) {
    auto it = values.find("last_client_mutation_id");
    if (it == values.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

const Json* header(const Json& headers, const char* name) {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &*it;
}

Result<std::vector<std::string>> read_text_list_header(const Json& headers, const char* name) {
    std::vector<std::string> out;
    const Json* v = header(headers, name);
    if (!v || v->is_null()) return out;
    if (!v->is_array()) return fail(fmt::format("shape {} header must be an array", name));
    for (const auto& element : *v) {
        if (!element.is_string()) return fail(fmt::format("shape {} header must contain strings", name));
        out.push_back(element.get<std::string>());
    }
    return out;
}

Result<std::vector<ShapeTag>> parse_move_patterns(const Json& headers) {
    const Json* v = header(headers, "patterns");
    if (!v) return fail("shape move event is missing patterns");
    if (!v->is_array()) return fail("shape move event patterns must be an array");
    std::vector<ShapeTag> out;
    for (const auto& element : *v) {
        if (!element.is_object()) return fail("shape move event pattern must be an object");
        auto pos = element.find("pos");
        if (pos == element.end() || !pos->is_number_unsigned()) return fail("shape move event pattern is missing pos");
        auto value = element.find("value");
        if (value == element.end() || !value->is_string()) return fail("shape move event pattern is missing value");
        out.push_back({pos->get<std::uint64_t>(), value->get<std::string>()});
    }
    return out;
}

std::vector<std::uint64_t> matched_positions(const ShapeMembershipRow& row, const std::vector<ShapeTag>& patterns) {
    std::vector<std::uint64_t> out;
    for (const auto& pattern : patterns)
        if (row.tags.contains(pattern)) out.push_back(pattern.pos);
    return out;
}

constexpr const char* kPositionOutOfRange = "shape active condition position is out of range";

Result<bool> row_stays_after_move_out(ShapeMembershipRow& row, const std::vector<ShapeTag>& patterns,
                                      const std::vector<std::uint64_t>& matched,
                                      const std::vector<std::vector<std::uint64_t>>& disjuncts) {
    if (!row.active_conditions) {
        for (const auto& pattern : patterns) row.tags.erase(pattern);
        return !row.tags.empty();
    }
    auto& conditions = *row.active_conditions;
    for (auto pos : matched) {
        if (pos >= conditions.size()) return fail(kPositionOutOfRange);
        conditions[pos] = false;
    }
    if (disjuncts.empty()) return fail("shape membership is missing DNF positions for active conditions");
    for (const auto& disjunct : disjuncts) {
        bool holds = true;
        for (auto pos : disjunct) {
            if (pos >= conditions.size()) return fail(kPositionOutOfRange);
            holds = holds && conditions[pos];
        }
        if (holds) return true;
    }
    return false;
}

Result<> apply_delete_message(const ElectricShapeMessage& message, ShapeMembership& membership,
                              std::vector<ShapeChange>& out) {
    std::optional<Json> values;
    std::optional<std::string> id;
    if (message.value && message.value->is_object()) {
        values = *message.value;
        auto it = values->find("id");
        if (it != values->end() && it->is_string()) id = it->get<std::string>();
    }
    if (!id && message.key) {
        if (message.key->is_string()) id = message.key->get<std::string>();
        else if (message.key->is_array() && !message.key->empty() && (*message.key)[0].is_string())
            id = (*message.key)[0].get<std::string>();
    }
    if (!id) return fail("shape delete message is missing id");
    std::optional<std::string> last_client;
    if (values) last_client = json_string_value_of(*values);
    membership.rows.erase(*id);
    membership.recovery_present.erase(*id);
    out.push_back(RowDelete{std::move(values), *id, std::move(last_client)});
    return {};
}

Result<> apply_upsert_message(const ElectricShapeMessage& message, ShapeMembership& membership,
                              std::set<std::string>& upserted, std::vector<ShapeChange>& out) {
    if (!message.value) return fail("missing or invalid string field id");
    if (!message.value->is_object()) return fail("shape upsert value must be object");
    const Json& values = *message.value;
    auto id_it = values.find("id");
    if (id_it == values.end() || !id_it->is_string()) return fail("missing or invalid string field id");
    const std::string id = id_it->get<std::string>();
    if (membership.recovery_deletes.contains(id)) membership.recovery_present.insert(id);

    auto tags = parse_shape_tags(TRY(read_text_list_header(message.headers, "tags")));
    auto removed = parse_shape_tags(TRY(read_text_list_header(message.headers, "removed_tags")));
    if (membership.disjunct_positions.empty() && !tags.positions.empty()) membership.disjunct_positions = tags.positions;

    auto& row = membership.rows[id];
    for (const auto& tag : removed.tags) row.tags.erase(tag);
    for (const auto& tag : tags.tags) row.tags.insert(tag);

    const Json* conditions = header(message.headers, "active_conditions");
    if (!conditions || conditions->is_null() || (conditions->is_array() && conditions->empty())) {
        row.active_conditions.reset();
    } else if (conditions->is_array()) {
        std::vector<bool> list;
        for (const auto& element : *conditions) {
            if (!element.is_boolean()) return fail("shape active_conditions header must contain booleans");
            list.push_back(element.get<bool>());
        }
        row.active_conditions = std::move(list);
    } else {
        return fail("shape active_conditions header must be an array");
    }
    row.pending_delete = false;
    upserted.insert(id);
    out.push_back(RowUpsert{values});
    return {};
}

Result<> apply_move_out(const ElectricShapeMessage& message, ShapeMembership& membership, std::vector<ShapeChange>& out) {
    auto patterns = TRY(parse_move_patterns(message.headers));
    std::vector<std::string> gone;
    for (auto& [id, row] : membership.rows) {
        auto matched = matched_positions(row, patterns);
        if (matched.empty()) continue;
        if (!TRY(row_stays_after_move_out(row, patterns, matched, membership.disjunct_positions))) gone.push_back(id);
    }
    for (const auto& id : gone) {
        membership.rows.erase(id);
        membership.recovery_present.erase(id);
    }
    for (const auto& id : gone) out.push_back(RowDelete{std::nullopt, id, std::nullopt});
    return {};
}

Result<> apply_move_in(const ElectricShapeMessage& message, ShapeMembership& membership) {
    auto patterns = TRY(parse_move_patterns(message.headers));
    for (auto& [id, row] : membership.rows) {
        if (!row.active_conditions) continue;
        for (auto pos : matched_positions(row, patterns)) {
            if (pos >= row.active_conditions->size()) return fail(kPositionOutOfRange);
            (*row.active_conditions)[pos] = true;
        }
    }
    return {};
}

} // namespace

Result<ShapeMembership> shape_membership_from_json_value(const Json& value) {
    auto f = TRY(record_fields(value, {"disjunct_positions", "rows", "recovery_deletes", "recovery_present"},
                               "struct ShapeMembership", 0));
    ShapeMembership membership;
    if (f[0]) {
        if (!f[0]->is_array()) return fail(invalid_type(*f[0], "a sequence"));
        for (const auto& list : *f[0]) {
            if (!list.is_array()) return fail(invalid_type(list, "a sequence"));
            std::vector<std::uint64_t> positions;
            for (const auto& pos : list) positions.push_back(TRY(read_usize(pos)));
            membership.disjunct_positions.push_back(std::move(positions));
        }
    }
    if (f[1]) {
        if (!f[1]->is_object()) return fail(invalid_type(*f[1], "a map"));
        for (auto it = f[1]->begin(); it != f[1]->end(); ++it)
            membership.rows[it.key()] = TRY(shape_membership_row_from_json_value(it.value()));
    }
    if (f[2]) {
        if (!f[2]->is_object()) return fail(invalid_type(*f[2], "a map"));
        for (auto it = f[2]->begin(); it != f[2]->end(); ++it)
            membership.recovery_deletes[it.key()] = TRY(read_text(it.value()));
    }
    if (f[3]) {
        if (!f[3]->is_array()) return fail(invalid_type(*f[3], "a sequence"));
        for (const auto& id : *f[3]) membership.recovery_present.insert(TRY(read_text(id)));
    }
    return membership;
}

Json write_shape_membership(const ShapeMembership& membership) {
    Json out = Json::object();
    Json positions = Json::array();
    for (const auto& list : membership.disjunct_positions) positions.push_back(list);
    out["disjunct_positions"] = std::move(positions);
    if (!membership.recovery_deletes.empty()) {
        Json deletes = Json::object();
        for (const auto& [id, mutation] : membership.recovery_deletes) deletes[id] = mutation;
        out["recovery_deletes"] = std::move(deletes);
    }
    if (!membership.recovery_present.empty()) {
        Json present = Json::array();
        for (const auto& id : membership.recovery_present) present.push_back(id);
        out["recovery_present"] = std::move(present);
    }
    Json rows = Json::object();
    for (const auto& [id, row] : membership.rows) {
        Json r = Json::object();
        r["active_conditions"] = row.active_conditions ? Json(*row.active_conditions) : Json(nullptr);
        r["pending_delete"] = row.pending_delete;
        if (row.pending_value) r["pending_value"] = *row.pending_value;
        Json tags = Json::array();
        for (const auto& tag : row.tags) tags.push_back(Json{{"pos", tag.pos}, {"value", tag.value}});
        r["tags"] = std::move(tags);
        rows[id] = std::move(r);
    }
    out["rows"] = std::move(rows);
    return out;
}

Result<ShapeMembership> decode_shape_membership(const Json& stored) {
    Json value = stored.is_null() ? Json::object() : stored;
    if (value.is_string()) {
        auto parsed = parse_json(value.get<std::string>());
        if (!parsed) return fail(Error::wrap("failed to parse stored shape membership", parsed.error()));
        value = std::move(*parsed);
    }
    auto membership = shape_membership_from_json_value(value);
    if (!membership) return fail(Error::wrap("failed to decode shape membership", membership.error()));
    return membership;
}

Result<Json> encode_shape_membership(const ShapeMembership& membership) { return write_shape_membership(membership); }

ParsedShapeTags parse_shape_tags(const std::vector<std::string>& texts) {
    ParsedShapeTags out;
    for (const auto& text : texts) {
        std::vector<std::uint64_t> positions;
        std::uint64_t number = 0;
        std::size_t start = 0;
        while (true) {
            const auto slash = text.find('/', start);
            const auto segment = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (!segment.empty()) {
                out.tags.insert({number, segment});
                positions.push_back(number);
            }
            if (slash == std::string::npos) break;
            start = slash + 1;
            ++number;
        }
        out.positions.push_back(std::move(positions));
    }
    return out;
}

Result<ProcessedShapeMessages> process_shape_messages(const std::vector<ElectricShapeMessage>& messages,
                                                      ShapeMembership membership, bool up_to_date) {
    std::vector<ShapeChange> out;
    std::set<std::string> upserted;
    for (const auto& message : messages) {
        const Json& headers = message.headers;
        if (const Json* event = header(headers, "event"); event && event->is_string()) {
            const auto& name = event->get_ref<const std::string&>();
            if (name == "move-out") TRY(apply_move_out(message, membership, out));
            else if (name == "move-in") TRY(apply_move_in(message, membership));
            else return fail("unsupported shape event " + name);
            continue;
        }
        if (const Json* control = header(headers, "control"); control && control->is_string()) {
            if (control->get_ref<const std::string&>() == "must-refetch") out.push_back(MustRefetchControl{});
            else out.push_back(OtherControl{});
            continue;
        }
        const Json* operation = header(headers, "operation");
        if (operation && operation->is_string()) {
            const auto& op = operation->get_ref<const std::string&>();
            if (op == "delete") {
                TRY(apply_delete_message(message, membership, out));
                continue;
            }
            if (op != "insert" && op != "update") return fail("unsupported shape operation " + op);
        }
        TRY(apply_upsert_message(message, membership, upserted, out));
    }
    for (const auto& [id, row] : membership.rows) {
        if (upserted.contains(id)) continue;
        if (up_to_date && row.pending_delete) out.push_back(RowDelete{std::nullopt, id, std::nullopt});
        else if (row.pending_value) out.push_back(RowUpsert{*row.pending_value});
    }
    return ProcessedShapeMessages{std::move(out), std::move(membership)};
}

void keep_pending_delete(ShapeMembership& membership, const std::string& id) {
    ShapeMembershipRow row;
    row.pending_delete = true;
    membership.rows[id] = std::move(row);
}

void keep_pending_value(ShapeMembership& membership, const std::string& id, const Json& values) {
    auto& row = membership.rows[id];
    row.pending_value = values;
    row.pending_delete = false;
}

void settle_delete(ShapeMembership& membership, const std::string& id) { membership.rows.erase(id); }

void settle_row(ShapeMembership& membership, const std::string& id) {
    auto it = membership.rows.find(id);
    if (it == membership.rows.end()) return;
    it->second.pending_value.reset();
    it->second.pending_delete = false;
    if (it->second.tags.empty()) membership.rows.erase(it);
}

void reset_shape_membership(ShapeMembership& membership) {
    membership.disjunct_positions.clear();
    for (auto it = membership.rows.begin(); it != membership.rows.end();) {
        if (!it->second.pending_delete) {
            it = membership.rows.erase(it);
            continue;
        }
        it->second.tags.clear();
        it->second.active_conditions.reset();
        it->second.pending_value.reset();
        ++it;
    }
    membership.recovery_deletes.clear();
    membership.recovery_present.clear();
}

Result<Json> reset_shape_membership_value(const std::optional<Json>& stored) {
    auto membership = TRY(decode_shape_membership(stored ? *stored : Json::object()));
    reset_shape_membership(membership);
    return encode_shape_membership(membership);
}

void reset_shape_membership_for_recovery(ShapeMembership& membership, const std::vector<RecoveryDelete>& deletes) {
    reset_shape_membership(membership);
    for (const auto& d : deletes) membership.recovery_deletes[d.id] = d.client_mutation_id;
}

std::vector<RecoveryDelete> unmatched_recovery_deletes(const ShapeMembership& membership) {
    std::vector<RecoveryDelete> out;
    for (const auto& [id, mutation] : membership.recovery_deletes)
        if (!membership.recovery_present.contains(id)) out.push_back({id, mutation});
    return out;
}

} // namespace merivane::db
