/*
 * Turns the messages of a shape response into an ordered list of row changes, while keeping a
 * record of the rows the shape holds and why. process_shape_messages takes the stored membership
 * by value, lets the messages alter it in order and adds the work earlier applies had put off. The
 * caller then applies the changes and reports back per row through the settle and keep functions,
 * so the membership is complete for storing only after that. Decoding and encoding carry it
 * between responses as JSON, and the reset functions prepare it for a new snapshot.
 */
#include "plugins/db/sync/shape/membership.hpp"

#include <fmt/format.h>

#include "support/json/codec_instances.hpp"
#include "support/json/peer_json.hpp"
#include "support/json/wire.hpp"

namespace merivane::db::shape_wire {

// The stored membership's forms, read by their descriptors: an object's entries in ascending key
// order, each value read when its key is met, then the missing fields; the array form by position.
struct ShapeTagForm {
    wire::Usize pos;
    std::string value;
    friend auto operator<=>(const ShapeTagForm&, const ShapeTagForm&) = default;
};
// A condition is described by its inner value, so the stored list is plain booleans, as
// write_shape_membership puts it out, and not a list of objects.
struct ShapeConditionForm {
    bool value = false;
};
struct ShapeMembershipRowForm {
    std::set<ShapeTagForm> tags;
    // Without a value the row is kept by its tags alone; with one, the disjuncts decide. The
    // writer stores the first case as null.
    std::optional<std::vector<ShapeConditionForm>> active_conditions;
    std::optional<std::map<std::string, wire::JsonValue>> pending_value;
    bool pending_delete = false;
};
struct ShapeMembershipForm {
    std::vector<std::vector<wire::Usize>> disjunct_positions;
    std::map<std::string, ShapeMembershipRowForm> rows;
    std::map<std::string, std::string> recovery_deletes;
    // Stored with the rest, since a snapshot may take several responses: an id seen in the first
    // must still count as present when the last one arrives.
    std::set<std::string> recovery_present;
};

} // namespace merivane::db::shape_wire

namespace merivane::wire {
MERIVANE_DESCRIBE_AS(db::shape_wire::ShapeTagForm, "ShapeTag") {
    static constexpr std::string_view module = "plugins::db::sync::shape";
    static constexpr auto fields = wire::fields(required("pos", &T::pos), required("value", &T::value));
};
MERIVANE_DESCRIBE_AS(db::shape_wire::ShapeConditionForm, "ShapeCondition") {
    static constexpr std::string_view module = "plugins::db::sync::shape";
    static constexpr auto inner = &T::value;
};
MERIVANE_DESCRIBE_AS(db::shape_wire::ShapeMembershipRowForm, "ShapeMembershipRow") {
    static constexpr std::string_view module = "plugins::db::sync::shape";
    // The fields are defaulted because the writer leaves pending_value out when there is none; a
    // missing field must read as the empty state, not as an error.
    static constexpr auto fields =
        wire::fields(defaulted("tags", &T::tags), defaulted("active_conditions", &T::active_conditions),
                     defaulted("pending_value", &T::pending_value), defaulted("pending_delete", &T::pending_delete));
};
MERIVANE_DESCRIBE_AS(db::shape_wire::ShapeMembershipForm, "ShapeMembership") {
    static constexpr std::string_view module = "plugins::db::sync::shape";
    // With these defaults an empty object decodes to an empty membership, which
    // decode_shape_membership relies on for a null column. The writer also omits both recovery
    // fields when they are empty.
    static constexpr auto fields =
        wire::fields(defaulted("disjunct_positions", &T::disjunct_positions), defaulted("rows", &T::rows),
                     defaulted("recovery_deletes", &T::recovery_deletes),
                     defaulted("recovery_present", &T::recovery_present));
};
} // namespace merivane::wire

MERIVANE_WIRE_INSTANTIATE(merivane::db::shape_wire::ShapeTagForm, merivane::db::shape_wire::ShapeConditionForm,
                          merivane::db::shape_wire::ShapeMembershipRowForm,
                          merivane::db::shape_wire::ShapeMembershipForm)

namespace merivane::db {
namespace {

ShapeMembershipRow membership_row_of(shape_wire::ShapeMembershipRowForm&& form) {
    ShapeMembershipRow row;
    for (auto& tag : form.tags) row.tags.insert({tag.pos.value, tag.value});
    // An absent list stays absent rather than becoming an empty one: row_stays_after_move_out
    // chooses its rule by whether the list is there, and with an empty list a matched position
    // would be out of range.
    if (form.active_conditions) {
        std::vector<bool> conditions;
        conditions.reserve(form.active_conditions->size());
        for (const auto& condition : *form.active_conditions) conditions.push_back(condition.value);
        row.active_conditions = std::move(conditions);
    }
    if (form.pending_value) {
        Json values = Json::object();
        for (auto& [key, value] : *form.pending_value) values[key] = wire::to_json(std::move(value));
        row.pending_value = std::move(values);
    }
    row.pending_delete = form.pending_delete;
    return row;
}

// An empty id counts as none, so a delete carrying an empty string is passed on as one without a
// client mutation.
std::optional<std::string> json_string_value_of(const Json& values) {
    auto it = values.find("last_client_mutation_id");
    if (it == values.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// The pointer leads into `headers` and lives no longer than they do. A header that is present but
// JSON null gives a pointer to that null, not nullptr, so callers that accept null test for it
// themselves.
const Json* header(const Json& headers, const char* name) {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &*it;
}

// A missing or null header is an empty list; a value of another type, or an element that is not a
// string, fails the response.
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

// Unlike the tag lists, the patterns are required: a move event without them fails instead of
// passing as a move of nothing. An empty array is accepted and matches no row. A negative or
// fractional pos is refused.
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

// A pattern matches on position and value together: a row tagged (0, "a") is not matched by (0,
// "b") or (1, "a"). A repeated pattern repeats its position, which does no harm, as callers only
// set a flag there.
std::vector<std::uint64_t> matched_positions(const ShapeMembershipRow& row, const std::vector<ShapeTag>& patterns) {
    std::vector<std::uint64_t> out;
    for (const auto& pattern : patterns)
        if (row.tags.contains(pattern)) out.push_back(pattern.pos);
    return out;
}

constexpr const char* kPositionOutOfRange = "shape active condition position is out of range";

// Tells whether a matched row still belongs to the shape, changing the row on the way. With
// conditions, the matched positions turn false and the row stays if one disjunct has only true
// positions. For disjuncts [[0,1],[2]] and conditions [true,true,false], a match at 0 leaves
// [false,true,false]; neither disjunct holds and the row goes. Had position 2 been true, it would
// stay.
Result<bool> row_stays_after_move_out(ShapeMembershipRow& row, const std::vector<ShapeTag>& patterns,
                                      const std::vector<std::uint64_t>& matched,
                                      const std::vector<std::vector<std::uint64_t>>& disjuncts) {
    if (!row.active_conditions) {
        // Without conditions the tags themselves are the reasons to stay, so the matched ones are
        // removed and the row goes with its last tag. In the other branch the tags are kept,
        // because a later move-in finds the row by them.
        for (const auto& pattern : patterns) row.tags.erase(pattern);
        return !row.tags.empty();
    }
    auto& conditions = *row.active_conditions;
    for (auto pos : matched) {
        if (pos >= conditions.size()) return fail(kPositionOutOfRange);
        conditions[pos] = false;
    }
    // Without disjuncts the loop below would find nothing that holds and report the row as gone;
    // failing keeps missing data from turning into a delete.
    if (disjuncts.empty()) return fail("shape membership is missing DNF positions for active conditions");
    for (const auto& disjunct : disjuncts) {
        // There is no early exit on a false condition, so the range of the disjunct's remaining
        // positions is still checked.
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
    // A value that is not an object is ignored and the id is then sought in the key. The change
    // then carries no values, and the caller has no owner to compare.
    if (message.value && message.value->is_object()) {
        values = *message.value;
        auto it = values->find("id");
        if (it != values->end() && it->is_string()) id = it->get<std::string>();
    }
    // The key is the fallback, either as a plain string or as an array whose first element is the
    // id: ["r1", "x"] gives r1.
    if (!id && message.key) {
        if (message.key->is_string()) id = message.key->get<std::string>();
        else if (message.key->is_array() && !message.key->empty() && (*message.key)[0].is_string())
            id = (*message.key)[0].get<std::string>();
    }
    if (!id) return fail("shape delete message is missing id");
    std::optional<std::string> last_client;
    if (values) last_client = json_string_value_of(*values);
    // The whole entry goes, with its tags and whatever was pending, so the replay at the end of
    // process_shape_messages cannot bring back an older value of the row. Leaving recovery_present
    // as well makes an earlier upsert in the snapshot no longer count as the row being there.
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
    // Only ids awaiting recovery are noted. Being sent again shows that the row is still in the
    // shape, and unmatched_recovery_deletes then leaves it out.
    if (membership.recovery_deletes.contains(id)) membership.recovery_present.insert(id);

    auto tags = parse_shape_tags(TRY(read_text_list_header(message.headers, "tags")));
    auto removed = parse_shape_tags(TRY(read_text_list_header(message.headers, "removed_tags")));
    // The first tagged upsert sets the disjuncts for the whole shape; later ones do not change
    // them until reset_shape_membership clears them.
    if (membership.disjunct_positions.empty() && !tags.positions.empty()) membership.disjunct_positions = tags.positions;

    auto& row = membership.rows[id];
    // Removal comes before insertion, so a tag named in both lists ends up on the row.
    for (const auto& tag : removed.tags) row.tags.erase(tag);
    for (const auto& tag : tags.tags) row.tags.insert(tag);

    const Json* conditions = header(message.headers, "active_conditions");
    // An absent, null or empty list also clears conditions stored earlier, which puts the row back
    // under the rule of its tags.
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
    // The newer upsert overrides a delete that was waiting. An old pending_value is left here:
    // `upserted` keeps it from being replayed, and the caller clears or replaces it once the row
    // has been applied or deferred.
    row.pending_delete = false;
    upserted.insert(id);
    out.push_back(RowUpsert{values});
    return {};
}

Result<> apply_move_out(const ElectricShapeMessage& message, ShapeMembership& membership, std::vector<ShapeChange>& out) {
    auto patterns = TRY(parse_move_patterns(message.headers));
    // The ids are gathered first, as erasing from the map inside the range loop would invalidate
    // the iterator it stands on.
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
    // The event names patterns, not rows, so these deletes have neither values nor a client
    // mutation.
    for (const auto& id : gone) out.push_back(RowDelete{std::nullopt, id, std::nullopt});
    return {};
}

// Sets the matched conditions back to true, the reverse of a move-out: [false,true,false] with a
// match at 0 becomes [true,true,false]. Rows without conditions are left alone, and no change is
// emitted because the rows concerned are already members.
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
    auto form = TRY(wire::read<shape_wire::ShapeMembershipForm>(wire::to_wire_value(value)));
    ShapeMembership membership;
    membership.disjunct_positions.reserve(form.disjunct_positions.size());
    for (const auto& list : form.disjunct_positions)
        membership.disjunct_positions.emplace_back(list.begin(), list.end());
    for (auto& [id, row] : form.rows) membership.rows.emplace(id, membership_row_of(std::move(row)));
    membership.recovery_deletes = std::move(form.recovery_deletes);
    membership.recovery_present = std::move(form.recovery_present);
    return membership;
}

// Writes the form that shape_membership_from_json_value reads back. A field left out here must
// have a default in the descriptors above, or stored memberships would no longer decode.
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

// Accepts null as an empty membership, and a string as JSON text to be parsed first. The two error
// prefixes tell broken text from a value of the wrong form.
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

// Each text is one disjunct; its segments between slashes are numbered from 0, and an empty
// segment means the position plays no part. ["a/b/", "//c"] gives the tags (0,a), (1,b), (2,c) and
// the positions [[0,1],[2]]. Equal tags of several texts merge in the set, while the position
// lists stay one per text.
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
            // The test follows the segment so that the text after the last slash is read too;
            // after a trailing slash that segment is empty and is passed over.
            if (slash == std::string::npos) break;
            start = slash + 1;
            ++number;
        }
        out.positions.push_back(std::move(positions));
    }
    return out;
}

// Events are looked for first, then controls, then operations, and the messages take effect
// strictly in order, since a move acts on the tags that earlier upserts left. A failure returns no
// membership at all, so a half-processed one cannot be saved.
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
        // A message without an operation string is handled as an upsert; an unknown operation
        // fails rather than being skipped.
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
    // Replays what earlier applies deferred, after the response's own changes. Rows upserted by
    // this response are passed over, as their stored value is older; rows it deleted have already
    // left the map. A pending delete waits until the stream is up to date, since a later message
    // may still upsert the row.
    for (const auto& [id, row] : membership.rows) {
        if (upserted.contains(id)) continue;
        if (up_to_date && row.pending_delete) out.push_back(RowDelete{std::nullopt, id, std::nullopt});
        else if (row.pending_value) out.push_back(RowUpsert{*row.pending_value});
    }
    return ProcessedShapeMessages{std::move(out), std::move(membership)};
}

// Replaces the entry with a bare one: the delete message has usually erased it already, and
// without tags no move event can match it. Only the flag remains, for a later replay.
void keep_pending_delete(ShapeMembership& membership, const std::string& id) {
    ShapeMembershipRow row;
    row.pending_delete = true;
    membership.rows[id] = std::move(row);
}

// Tags and conditions are kept, so move events still reach the row while its value waits. The
// value is offered again by the next response that does not upsert the row.
void keep_pending_value(ShapeMembership& membership, const std::string& id, const Json& values) {
    auto& row = membership.rows[id];
    row.pending_value = values;
    row.pending_delete = false;
}

// Needed for a replayed pending delete, whose entry is still in the map; for a delete from a
// message the entry is already gone and this does nothing.
void settle_delete(ShapeMembership& membership, const std::string& id) { membership.rows.erase(id); }

// An entry stays only while it has tags for move events to match. Rows of a shape without tags are
// dropped once applied, so they do not pile up in the stored membership.
void settle_row(ShapeMembership& membership, const std::string& id) {
    auto it = membership.rows.find(id);
    if (it == membership.rows.end()) return;
    it->second.pending_value.reset();
    it->second.pending_delete = false;
    if (it->second.tags.empty()) membership.rows.erase(it);
}

// Forgets everything the server will describe anew, but keeps the deferred deletes, which nothing
// else here records. They survive as bare flags, without old tags that a new snapshot's events
// could match.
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
    // Filled after the reset, which clears this map. If an id occurs twice, the later mutation
    // wins.
    for (const auto& d : deletes) membership.recovery_deletes[d.id] = d.client_mutation_id;
}

// The recovery deletes whose rows the snapshot did not send. With {r1: m1, r2: m2} awaited and
// only r1 upserted, the result is r2 with m2. It is meaningful only once the snapshot is complete,
// as before that a row may simply not have arrived yet.
std::vector<RecoveryDelete> unmatched_recovery_deletes(const ShapeMembership& membership) {
    std::vector<RecoveryDelete> out;
    for (const auto& [id, mutation] : membership.recovery_deletes)
        if (!membership.recovery_present.contains(id)) out.push_back({id, mutation});
    return out;
}

} // namespace merivane::db
