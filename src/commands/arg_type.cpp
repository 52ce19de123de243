#include "commands/arg_type.hpp"

#include <charconv>
#include <limits>

#include "support/json/messages.hpp"
#include "support/json/wire.hpp"

namespace merivane::commands {

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

std::unexpected<Error> type_error(const wire::JsonValue& v, std::string_view expected) {
    return fail(wire::msg::invalid_type(wire::describe_found(v), expected));
}

std::unexpected<Error> value_error(const wire::JsonValue& v, std::string_view expected) {
    return fail(wire::msg::invalid_value(wire::describe_found(v), expected));
}

Result<Json> read_string(const wire::JsonValue& v) {
    if (!v.is_string()) return type_error(v, "a string");
    return Json(v.get<std::string>());
}

Result<Json> read_bool(const wire::JsonValue& v) {
    if (!v.is_boolean()) return type_error(v, "a boolean");
    return Json(v.get<bool>());
}

// Integers keep their sign and width; floating point is a type error, out of range a value error.
template <class I>
Result<Json> read_int(const wire::JsonValue& v, std::string_view name) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return value_error(v, name);
        return Json(static_cast<I>(u));
    }
    if (v.is_number_integer()) {
        auto s = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<I>) {
            if (s < 0 || static_cast<std::uint64_t>(s) > std::numeric_limits<I>::max()) return value_error(v, name);
            return Json(static_cast<I>(s));
        } else {
            if (s < std::numeric_limits<I>::min() || s > std::numeric_limits<I>::max()) return value_error(v, name);
            return Json(static_cast<I>(s));
        }
    }
    return type_error(v, name);
}

Result<Json> read_list(const wire::JsonValue& v, auto&& element) {
    if (!v.is_array()) return type_error(v, "a sequence");
    Json out = Json::array();
    for (const auto& e : v) out.push_back(TRY(element(e)));
    return out;
}

std::vector<std::string> variant_names(const ArgType& t) {
    return {t.variants.begin(), t.variants.end()};
}

Result<Json> read_variant_name(const ArgType& t, std::string_view name) {
    for (auto v : t.variants)
        if (v == name) return Json(std::string(name));
    auto names = variant_names(t);
    return fail(wire::msg::unknown_variant(name, names));
}

// A unit variant: its name as a string, or a one-key object whose value is null.
Result<Json> read_enum(const ArgType& t, const wire::JsonValue& v) {
    if (v.is_string()) return read_variant_name(t, v.get_ref<const std::string&>());
    if (!v.is_object()) return type_error(v, wire::msg::string_or_map);
    if (v.size() != 1) return fail(wire::msg::invalid_value(wire::msg::found_map, wire::msg::single_key_map));
    auto it = v.begin();
    auto name = TRY(read_variant_name(t, it.key()));
    if (!it.value().is_null()) return type_error(it.value(), wire::msg::expected_unit);
    return name;
}

// "__CHANNEL__:" and the page callback's number (decimal u32, one optional leading '+'); decoded to the number.
Result<Json> read_channel(const wire::JsonValue& v) {
    if (!v.is_string()) return type_error(v, "a string");
    const auto& s = v.get_ref<const std::string&>();
    std::uint32_t id = 0;
    bool ok = s.starts_with(kChannelPrefix);
    if (ok) {
        const char* first = s.data() + kChannelPrefix.size();
        const char* last = s.data() + s.size();
        if (first != last && *first == '+') ++first;
        auto [ptr, ec] = std::from_chars(first, last, id);
        ok = first != last && ec == std::errc{} && ptr == last;
    }
    if (!ok) return fail(channel_text_error(s));
    return Json(id);
}

Result<Json> read_record(const ArgType& t, const wire::JsonValue& v) {
    if (t.record_reader) return t.record_reader(v);
    if (!v.is_object() && !v.is_array()) return type_error(v, fmt::format("struct {}", t.name));
    return Json(v);
}

} // namespace

std::string channel_text_error(std::string_view text) {
    return fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", text, kChannelPrefix);
}

std::string ArgType::display() const {
    switch (kind) {
    case Kind::String:
    case Kind::Channel: return "string";
    case Kind::Bool: return "boolean";
    case Kind::I32:
    case Kind::U32:
    case Kind::U64: return "number";
    case Kind::ByteList:
    case Kind::I32List: return "number[]";
    case Kind::StringList: return "string[]";
    case Kind::Enum:
    case Kind::Record: return std::string(name);
    case Kind::EnumList:
    case Kind::RecordList: return std::string(name) + "[]";
    case Kind::Any: return "JsonValue";
    }
    return "unknown";
}

Result<Json> read_arg_value(const ArgType& type, const wire::JsonValue& value) {
    using K = ArgType::Kind;
    switch (type.kind) {
    case K::String: return read_string(value);
    case K::Bool: return read_bool(value);
    case K::I32: return read_int<std::int32_t>(value, "i32");
    case K::U32: return read_int<std::uint32_t>(value, "u32");
    case K::U64: return read_int<std::uint64_t>(value, "u64");
    case K::ByteList: return read_list(value, [](const auto& e) { return read_int<std::uint8_t>(e, "u8"); });
    case K::StringList: return read_list(value, read_string);
    case K::I32List: return read_list(value, [](const auto& e) { return read_int<std::int32_t>(e, "i32"); });
    case K::Channel: return read_channel(value);
    case K::Enum: return read_enum(type, value);
    case K::EnumList: return read_list(value, [&](const auto& e) { return read_enum(type, e); });
    case K::Record: return read_record(type, value);
    case K::RecordList: return read_list(value, [&](const auto& e) { return read_record(type, e); });
    case K::Any: return Json(value);
    }
    return fail("unsupported argument type");
}

} // namespace merivane::commands
