#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"

namespace merivane::commands {

// The JSON form a command argument must have. A value type, built once per table row.
struct ArgType {
    enum class Kind : std::uint8_t {
        String,
        Bool,
        I32,
        U32,
        U64,
        ByteList,    // array of integers 0..255
        StringList,
        I32List,
        Channel,     // "__CHANNEL__:<n>", decoded to the number n
        Enum,        // unit variants by wire name
        EnumList,
        Record,      // object with fields, or array in declaration order
        RecordList,
        Any,         // any JSON value, passed on untouched
    };

    Kind kind = Kind::String;
    std::string_view name;                    // enum or record name
    std::span<const std::string_view> variants; // enum wire names
    // A record reader with the record's own failure texts; null: any object or array is taken.
    Result<Json> (*record_reader)(const wire::JsonValue&) = nullptr;

    // The type name given to the typed bindings ("string", "boolean", "number", "string[]", ...).
    std::string display() const;
};

// The refusal of a text that is not of the channel form; sent as it is, not as "invalid args".
std::string channel_text_error(std::string_view text);

// Decodes one argument value; the error carries the reader's text only ("invalid type: ...").
// The value handed on is the decoded value as JSON (numbers as integers, enums as wire names).
Result<Json> read_arg_value(const ArgType& type, const wire::JsonValue& value);

namespace arg {
inline constexpr ArgType string{ArgType::Kind::String};
inline constexpr ArgType boolean{ArgType::Kind::Bool};
inline constexpr ArgType i32{ArgType::Kind::I32};
inline constexpr ArgType u32{ArgType::Kind::U32};
inline constexpr ArgType u64{ArgType::Kind::U64};
inline constexpr ArgType bytes{ArgType::Kind::ByteList};
inline constexpr ArgType strings{ArgType::Kind::StringList};
inline constexpr ArgType i32s{ArgType::Kind::I32List};
inline constexpr ArgType channel{ArgType::Kind::Channel};
inline constexpr ArgType any{ArgType::Kind::Any};
constexpr ArgType enumeration(std::string_view name, std::span<const std::string_view> variants) {
    return ArgType{ArgType::Kind::Enum, name, variants};
}
constexpr ArgType enum_list(std::string_view name, std::span<const std::string_view> variants) {
    return ArgType{ArgType::Kind::EnumList, name, variants};
}
constexpr ArgType record(std::string_view name, Result<Json> (*reader)(const wire::JsonValue&) = nullptr) {
    return ArgType{ArgType::Kind::Record, name, {}, reader};
}
constexpr ArgType record_list(std::string_view name, Result<Json> (*reader)(const wire::JsonValue&) = nullptr) {
    return ArgType{ArgType::Kind::RecordList, name, {}, reader};
}
} // namespace arg

} // namespace merivane::commands
