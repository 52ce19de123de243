#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "plugins/db/records/row_records.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

// Shape messages, the changes they make and the per-shape membership bookkeeping. Pure values and
// functions: no database, no network.
namespace merivane::db {

struct ShapeTag {
    std::uint64_t pos = 0;
    std::string value;
    friend auto operator<=>(const ShapeTag&, const ShapeTag&) = default;
};

struct ShapeMembershipRow {
    std::set<ShapeTag> tags;
    std::optional<std::vector<bool>> active_conditions;
    std::optional<Json> pending_value; // an object
    bool pending_delete = false;
};

struct ShapeMembership {
    std::vector<std::vector<std::uint64_t>> disjunct_positions;
    std::map<std::string, ShapeMembershipRow> rows;
    std::map<std::string, std::string> recovery_deletes;
    std::set<std::string> recovery_present;
};

struct RowUpsert {
    Json values;
};
struct RowDelete {
    std::optional<Json> values;
    std::string id;
    std::optional<std::string> last_client_mutation_id;
};
struct OtherControl {};
struct MustRefetchControl {};
using ShapeChange = std::variant<RowUpsert, RowDelete, OtherControl, MustRefetchControl>;

struct RecoveryDelete {
    std::string id;
    std::string client_mutation_id;
};

// Readers of the record form (an object by key, or an array of the fields in order).
Result<ShapeMembership> shape_membership_from_json_value(const Json& value);
Json write_shape_membership(const ShapeMembership& membership);

// The membership stored in a column: a text is parsed first.
Result<ShapeMembership> decode_shape_membership(const Json& stored);
Result<Json> encode_shape_membership(const ShapeMembership& membership);

struct ProcessedShapeMessages {
    std::vector<ShapeChange> changes;
    ShapeMembership membership;
};
Result<ProcessedShapeMessages> process_shape_messages(const std::vector<ElectricShapeMessage>& messages,
                                                      ShapeMembership membership, bool up_to_date);

// The position lists and tag set of a list of tag texts.
struct ParsedShapeTags {
    std::set<ShapeTag> tags;
    std::vector<std::vector<std::uint64_t>> positions;
};
ParsedShapeTags parse_shape_tags(const std::vector<std::string>& texts);

void keep_pending_delete(ShapeMembership& membership, const std::string& id);
void keep_pending_value(ShapeMembership& membership, const std::string& id, const Json& values);
void settle_delete(ShapeMembership& membership, const std::string& id);
void settle_row(ShapeMembership& membership, const std::string& id);
void reset_shape_membership(ShapeMembership& membership);
Result<Json> reset_shape_membership_value(const std::optional<Json>& stored);
void reset_shape_membership_for_recovery(ShapeMembership& membership, const std::vector<RecoveryDelete>& deletes);
std::vector<RecoveryDelete> unmatched_recovery_deletes(const ShapeMembership& membership);

} // namespace merivane::db
