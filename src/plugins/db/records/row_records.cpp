/*
 * Checks identifier and date-time texts by hand, and converts JSON into usage facts and
 * shape-stream messages. A message goes through an intermediate form that the wire descriptor can
 * read, and is then rebuilt with the Json type the rest of the plugin uses. The text checks only
 * answer yes or no and neither convert nor store anything. The list readers are all or nothing:
 * one bad element fails the whole list.
 */
#include "plugins/db/records/row_records.hpp"
#include "support/json/codec_instances.hpp"
#include "support/json/peer_json.hpp"

#include <cctype>
#include <map>

#include <fmt/format.h>

namespace merivane::db {

namespace shape_wire {
// The wire form of a shape-stream message, read by its descriptor ("struct ElectricShapeMessage").
// Every field may be missing, in both forms (a short array leaves the rest at their defaults): no
// headers is the empty map, no key or value (or null) is none; a present "headers" must be an object.
struct ShapeMessageForm {
    std::map<std::string, wire::JsonValue> headers;
    std::optional<wire::JsonValue> key;
    std::optional<wire::JsonValue> value;
};
} // namespace shape_wire

} // namespace merivane::db

namespace merivane::wire {
MERIVANE_DESCRIBE_AS(db::shape_wire::ShapeMessageForm, "ElectricShapeMessage") {
    static constexpr std::string_view module = "plugins::db::sync::shape";
    static constexpr auto fields = wire::fields(defaulted("headers", &T::headers), defaulted("key", &T::key),
                                                defaulted("value", &T::value));
};
} // namespace merivane::wire

namespace merivane::db {
namespace {

// The length test comes first, so callers may pass offsets past the end and get false. The cast to
// unsigned char is needed because isdigit is undefined for negative char values.
bool digits(std::string_view s, std::size_t from, std::size_t count) {
    if (from + count > s.size()) return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

} // namespace

// The 36 characters are 32 hex digits, in either case, and 4 dashes at fixed positions. Version
// and variant bits are not looked at.
bool is_uuid_text(std::string_view t) {
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? t[i] != '-' : !std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
    }
    return true;
}

// The order of the first condition matters: the size test runs before any direct index, so short
// texts end there without reading out of bounds.
bool is_rfc3339_text(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
    if (!(digits(t, 0, 4) && t.size() > 19 && t[4] == '-' && digits(t, 5, 2) && t[7] == '-' && digits(t, 8, 2) &&
          (t[10] == 'T' || t[10] == 't' || t[10] == ' ') && digits(t, 11, 2) && t[13] == ':' && digits(t, 14, 2) &&
          t[16] == ':' && digits(t, 17, 2)))
        return false;
    // The conversions cannot throw, since each pair was already checked to be two digits. Second
    // 60 is let through for leap seconds.
    const int month = std::stoi(std::string(t.substr(5, 2)));
    const int day = std::stoi(std::string(t.substr(8, 2)));
    if (month < 1 || month > 12 || day < 1 || day > 31 || std::stoi(std::string(t.substr(11, 2))) > 23 ||
        std::stoi(std::string(t.substr(14, 2))) > 59 || std::stoi(std::string(t.substr(17, 2))) > 60)
        return false;
    // Index 19 is the first character after the seconds. For "2024-05-01T10:20:30.25+02:00" the
    // fraction moves i from 19 to 22, and 22 + 6 equals the length 28, so the offset has to end
    // the text exactly. A dot with no digit after it is refused.
    std::size_t i = 19;
    if (i < t.size() && t[i] == '.') {
        ++i;
        const std::size_t start = i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
        if (i == start) return false;
    }
    if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) return i + 1 == t.size();
    return i + 6 == t.size() && (t[i] == '+' || t[i] == '-') && digits(t, i + 1, 2) && t[i + 3] == ':' && digits(t, i + 4, 2);
}

Result<std::vector<AppUsageFacts>> read_app_usage_facts(std::vector<Json> rows) {
    return read_rows<AppUsageFacts>(std::move(rows), "invalid usage stats row");
}

// Headers end up as an object even when the message had none, so callers can look up keys without
// a null check; key and value stay unset when absent.
Result<ElectricShapeMessage> read_electric_shape_message(const Json& value) {
    auto read = wire::read<shape_wire::ShapeMessageForm>(wire::to_wire_value(value));
    if (!read) return std::unexpected(std::move(read).error());
    ElectricShapeMessage message;
    message.headers = Json::object();
    for (auto& [k, v] : read->headers) message.headers[k] = wire::to_json(std::move(v));
    if (read->key) message.key = wire::to_json(std::move(*read->key));
    if (read->value) message.value = wire::to_json(std::move(*read->value));
    return message;
}

// Messages keep their order in the response.
Result<std::vector<ElectricShapeMessage>> read_electric_shape_messages(std::vector<Json> values) {
    std::vector<ElectricShapeMessage> out;
    out.reserve(values.size());
    for (auto& v : values) out.push_back(TRY(read_electric_shape_message(v)));
    return out;
}

} // namespace merivane::db

namespace merivane::wire {
// Each described type of row_records.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(db::shape_wire::ShapeMessageForm, db::AppUsageFacts)
} // namespace merivane::wire
