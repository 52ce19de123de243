#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "support/json/descriptor.hpp"
#include "support/json/json_value.hpp"
#include "support/json/reader.hpp"

// The generic writers: JSON text (compact or indented) or a JsonValue, from the descriptors.
namespace merivane::wire {

// Appends JSON text to a caller's buffer. Compact: no blanks. Indented: a line per entry, two
// spaces per level, ": " after keys, "{}" and "[]" when empty.
class TextSink {
public:
    explicit TextSink(std::string& out, bool indented = false) : out_(out), indented_(indented) {}

    void null() { before_value(); out_ += "null"; }
    void boolean(bool b) { before_value(); out_ += b ? "true" : "false"; }
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    void f64(double v);
    void f32(float v);
    void string(std::string_view s) { before_value(); append_string(s); }
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view k);
    // A value already written as JSON text in this writer's form, appended as it is.
    void raw(std::string_view json) {
        before_value();
        out_ += json;
    }
    bool indented() const { return indented_; }

    // A JSON string with the wire escapes.
    static void append_escaped(std::string& out, std::string_view s);

private:
    void before_value();
    void newline_indent();
    void open(char c);
    void close(char c);
    void append_string(std::string_view s) { append_escaped(out_, s); }

    std::string& out_;
    bool indented_;
    bool after_key_ = false;
    std::vector<bool> has_items_;
};

// Builds a JsonValue: object keys end up in ascending byte order, non-finite floats as null.
// Defined in writer.cpp, so that a file writing no JsonValue compiles none of its operations.
class ValueSink {
public:
    void null();
    void boolean(bool b);
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    void f64(double v);
    void f32(float v);
    void string(std::string_view s);
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view k);

    JsonValue take();

private:
    JsonValue& slot();
    void open(JsonValue v);

    JsonValue root_;
    std::vector<JsonValue*> stack_;
    std::string key_;
};

template <class U, class Enable = void>
struct ValueWriter;

template <class U, class K>
void write_into(K& sink, const U& value) {
    ValueWriter<U>::write(sink, value);
}

namespace detail {

template <class M>
bool is_empty_value(const M& m) {
    if constexpr (is_optional<M>::value) return !m.has_value();
    else if constexpr (is_patch<M>::value) return m.is_unchanged();
    else return false;
}

// ---- records ----
//
// A record is written by one loop per sink, shared by every record: the record's own code is a
// table of one small writer per field and sink, and of the tests of the fields left out when empty.

template <class K>
using FieldWrite = void (*)(K& sink, const void* record);
// Whether a field that is left out when empty is empty; none for the fields always written.
using FieldEmpty = bool (*)(const void* record);

template <class K>
struct RecordWriters {
    std::size_t count;
    const FieldWrite<K>* fields;
    const FieldEmpty* empty;
};

template <class T, std::size_t I, class K>
void write_member(K& sink, const void* record) {
    write_into(sink, static_cast<const T*>(record)->*(field_at<T, I>().member));
}

template <class T, std::size_t I>
bool member_empty(const void* record) {
    return is_empty_value(static_cast<const T*>(record)->*(field_at<T, I>().member));
}

template <class T, std::size_t I>
constexpr FieldEmpty empty_at() {
    using M = typename std::remove_cvref_t<decltype(field_at<T, I>())>::member_type;
    if constexpr (field_at<T, I>().omit_when_empty && (is_optional<M>::value || is_patch<M>::value))
        return &member_empty<T, I>;
    else return nullptr;
}

template <class T, class K, std::size_t... I>
constexpr std::array<FieldWrite<K>, sizeof...(I)> writers_of(std::index_sequence<I...>) {
    return {&write_member<T, I, K>...};
}
template <class T, std::size_t... I>
constexpr std::array<FieldEmpty, sizeof...(I)> empties_of(std::index_sequence<I...>) {
    return {empty_at<T, I>()...};
}

template <class T>
struct RecordEmptiesOf {
    static constexpr auto empty = empties_of<T>(std::make_index_sequence<field_count<T>()>{});
};

template <class T, class K>
struct RecordWritersOf {
    static constexpr auto fields = writers_of<T, K>(std::make_index_sequence<field_count<T>()>{});
    static constexpr RecordWriters<K> writers{field_count<T>(), fields.data(), RecordEmptiesOf<T>::empty.data()};
};

// The fields in declared order under `names`, into an object that is already open.
template <class K>
void write_record_fields(K& sink, const void* record, const RecordWriters<K>& w, const NameTable& names) {
    for (std::size_t i = 0; i < w.count; ++i) {
        if (w.empty[i] && w.empty[i](record)) continue;
        sink.key(names.wire[i]);
        w.fields[i](sink, record);
    }
}

// `names`: the record's keys; a variant's record writes its enum's keys (variant_field_names).
template <class T, class K>
void write_fields(K& sink, const T& value, const NameTable& names = field_names<T>()) {
    write_record_fields(sink, &value, RecordWritersOf<T, K>::writers, names);
}

// The position of a unit enum's value among its variants' values (writer.cpp).
std::size_t unit_position(std::uint64_t value, std::span<const std::uint64_t> values, std::string_view enum_name);

template <class E>
constexpr std::uint64_t unit_value(E value) {
    return static_cast<std::uint64_t>(static_cast<std::underlying_type_t<E>>(value));
}
template <class E, std::size_t... I>
constexpr std::array<std::uint64_t, sizeof...(I)> unit_values_of(std::index_sequence<I...>) {
    return {unit_value(Describe<E>::variants[I].value)...};
}
template <class E>
struct UnitValuesOf {
    static constexpr auto values = unit_values_of<E>(std::make_index_sequence<variant_count<E>()>{});
};

template <class E>
std::size_t unit_index(E value) {
    return unit_position(unit_value(value), UnitValuesOf<E>::values, Describe<E>::name);
}

// ---- enums with content ----
//
// An enum with content is written by one loop per sink, shared by every enum: the enum's own code
// is a table of its variants' alternatives and one small writer per variant and sink.

// Writes a variant's content (a record variant as an object); none for unit variants.
template <class K>
using VariantWrite = void (*)(K& sink, const void* value);

template <class K>
struct EnumWriters {
    const EnumShape* shape;
    const std::size_t* alternatives;   // the std::variant index of each variant
    const VariantWrite<K>* content;
    const VariantWrite<K>* fields;     // internal: the record's fields, into the open object; otherwise none
};

template <class E, std::size_t I>
const auto& alternative_at(const void* value) {
    return *std::get_if<VariantAt<E, I>::index>(&as_variant(*static_cast<const E*>(value)));
}

template <class E, std::size_t I, class K>
void write_variant_content(K& sink, const void* value) {
    const auto& alt = alternative_at<E, I>(value);
    if constexpr (VariantAt<E, I>::kind == VariantKind::Record) {
        sink.begin_object();
        write_fields(sink, alt, variant_field_names<E, std::remove_cvref_t<decltype(alt)>>());
        sink.end_object();
    } else {
        write_into(sink, alt);
    }
}

// The enum's rule for variant fields covers record variants, not a newtype's record.
template <class E, std::size_t I, class K>
void write_variant_fields(K& sink, const void* value) {
    const auto& alt = alternative_at<E, I>(value);
    if constexpr (VariantAt<E, I>::kind == VariantKind::Record)
        write_fields(sink, alt, variant_field_names<E, std::remove_cvref_t<decltype(alt)>>());
    else write_fields(sink, alt);
}

template <class E, std::size_t I, class K>
constexpr VariantWrite<K> content_writer_at() {
    if constexpr (VariantAt<E, I>::kind == VariantKind::Unit) return nullptr;
    else return &write_variant_content<E, I, K>;
}
template <class E, std::size_t I, class K>
constexpr VariantWrite<K> fields_writer_at() {
    if constexpr (VariantAt<E, I>::kind == VariantKind::Unit) return nullptr;
    else return &write_variant_fields<E, I, K>;
}

template <class E, std::size_t... I>
constexpr std::array<std::size_t, sizeof...(I)> alternatives_of(std::index_sequence<I...>) {
    return {VariantAt<E, I>::index...};
}
template <class E, class K, std::size_t... I>
constexpr std::array<VariantWrite<K>, sizeof...(I)> content_writers_of(std::index_sequence<I...>) {
    return {content_writer_at<E, I, K>()...};
}
template <class E, class K, std::size_t... I>
constexpr std::array<VariantWrite<K>, sizeof...(I)> fields_writers_of(std::index_sequence<I...>) {
    return {fields_writer_at<E, I, K>()...};
}

template <class E>
struct EnumAlternativesOf {
    static constexpr auto alternatives = alternatives_of<E>(std::make_index_sequence<variant_count<E>()>{});
};

template <class E, class K>
struct EnumFieldWritersOf {
    static constexpr auto fields = fields_writers_of<E, K>(std::make_index_sequence<variant_count<E>()>{});
};

template <class E, class K>
struct EnumWritersOf {
    static constexpr auto content = content_writers_of<E, K>(std::make_index_sequence<variant_count<E>()>{});
    static constexpr const VariantWrite<K>* fields() {
        if constexpr (encoding_of<E>().tagging == Tagging::Internal) return EnumFieldWritersOf<E, K>::fields.data();
        else return nullptr;
    }
    static constexpr EnumWriters<K> writers{&EnumShapeOf<E>::shape, EnumAlternativesOf<E>::alternatives.data(),
                                            content.data(), fields()};
};

// Writes the active alternative (`alternative`, its std::variant index) under the enum's
// encoding: internal tagging writes a record's fields into the object that holds the tag.
template <class K>
void write_variant(K& sink, const void* value, std::size_t alternative, const EnumWriters<K>& w,
                   const NameTable& names) {
    const EnumShape& shape = *w.shape;
    std::size_t i = 0;
    while (i < shape.count && w.alternatives[i] != alternative) ++i;
    if (i == shape.count) panic("enum alternative without a descriptor entry in " + std::string(shape.name));
    const VariantKind kind = shape.kinds[i];
    const Encoding& enc = shape.encoding;
    const std::string& name = names.wire[i];
    auto content = [&] {
        if (kind == VariantKind::Unit) sink.null();
        else w.content[i](sink, value);
    };
    switch (enc.tagging) {
    case Tagging::External:
        if (kind == VariantKind::Unit) {
            sink.string(name);
        } else {
            sink.begin_object();
            sink.key(name);
            content();
            sink.end_object();
        }
        break;
    case Tagging::Internal:
        sink.begin_object();
        sink.key(enc.tag);
        sink.string(name);
        if (kind != VariantKind::Unit) w.fields[i](sink, value);
        sink.end_object();
        break;
    case Tagging::Adjacent:
        sink.begin_object();
        sink.key(enc.tag);
        sink.string(name);
        if (kind != VariantKind::Unit) {
            sink.key(enc.content);
            content();
        }
        sink.end_object();
        break;
    case Tagging::Untagged: content(); break;
    }
}

// The engine's sinks run the loops compiled once, in writer.cpp.
#define MERIVANE_WIRE_WRITE_LOOPS(EXTERN, K)                                                                 \
    EXTERN template void write_record_fields<K>(K&, const void*, const RecordWriters<K>&, const NameTable&); \
    EXTERN template void write_variant<K>(K&, const void*, std::size_t, const EnumWriters<K>&, const NameTable&);
MERIVANE_WIRE_WRITE_LOOPS(extern, TextSink)
MERIVANE_WIRE_WRITE_LOOPS(extern, ValueSink)

template <class E, class K>
void write_data_enum(K& sink, const E& value) {
    write_variant(sink, &value, as_variant(value).index(), EnumWritersOf<E, K>::writers, variant_names<E>());
}

} // namespace detail

template <>
struct ValueWriter<std::string> {
    template <class K>
    static void write(K& sink, const std::string& v) { sink.string(v); }
};
template <>
struct ValueWriter<bool> {
    template <class K>
    static void write(K& sink, bool v) { sink.boolean(v); }
};
template <class I>
struct ValueWriter<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    template <class K>
    static void write(K& sink, I v) {
        if constexpr (std::is_signed_v<I>) sink.i64(v);
        else sink.u64(v);
    }
};
template <>
struct ValueWriter<Usize> {
    template <class K>
    static void write(K& sink, Usize v) { sink.u64(v.value); }
};
template <>
struct ValueWriter<double> {
    template <class K>
    static void write(K& sink, double v) { sink.f64(v); }
};
template <>
struct ValueWriter<float> {
    template <class K>
    static void write(K& sink, float v) { sink.f32(v); }
};
template <class U>
struct ValueWriter<std::optional<U>> {
    template <class K>
    static void write(K& sink, const std::optional<U>& v) {
        if (v) write_into(sink, *v);
        else sink.null();
    }
};
template <class U>
struct ValueWriter<Patch<U>> {
    template <class K>
    static void write(K& sink, const Patch<U>& v) {
        if (v.is_set()) write_into(sink, v.value);
        else sink.null();
    }
};
template <class U>
struct ValueWriter<std::vector<U>> {
    template <class K>
    static void write(K& sink, const std::vector<U>& v) {
        sink.begin_array();
        for (const auto& e : v) write_into(sink, e);
        sink.end_array();
    }
};
template <class U>
struct ValueWriter<std::set<U>> {
    template <class K>
    static void write(K& sink, const std::set<U>& v) {
        sink.begin_array();
        for (const auto& e : v) write_into(sink, e);
        sink.end_array();
    }
};
template <class U>
struct ValueWriter<std::map<std::string, U>> {
    template <class K>
    static void write(K& sink, const std::map<std::string, U>& v) {
        sink.begin_object();
        for (const auto& [k, e] : v) {
            sink.key(k);
            write_into(sink, e);
        }
        sink.end_object();
    }
};
template <class A, class B>
struct ValueWriter<std::pair<A, B>> {
    template <class K>
    static void write(K& sink, const std::pair<A, B>& v) {
        sink.begin_array();
        write_into(sink, v.first);
        write_into(sink, v.second);
        sink.end_array();
    }
};
template <>
struct ValueWriter<Uuid> {
    template <class K>
    static void write(K& sink, const Uuid& v) { sink.string(v.to_string()); }
};
template <>
struct ValueWriter<DateTime> {
    template <class K>
    static void write(K& sink, const DateTime& v) { sink.string(v.to_string()); }
};
template <>
struct ValueWriter<std::monostate> {
    template <class K>
    static void write(K& sink, const std::monostate&) { sink.null(); }
};
template <>
struct ValueWriter<JsonValue> {
    template <class K>
    static void write(K& sink, const JsonValue& v) {
        switch (v.type()) {
        case JsonValue::value_t::boolean: sink.boolean(v.get<bool>()); break;
        case JsonValue::value_t::number_unsigned: sink.u64(v.get<std::uint64_t>()); break;
        case JsonValue::value_t::number_integer: sink.i64(v.get<std::int64_t>()); break;
        case JsonValue::value_t::number_float: sink.f64(v.get<double>()); break;
        case JsonValue::value_t::string: sink.string(v.get_ref<const std::string&>()); break;
        case JsonValue::value_t::array:
            sink.begin_array();
            for (const auto& e : v) write(sink, e);
            sink.end_array();
            break;
        case JsonValue::value_t::object:
            sink.begin_object();
            for (const auto& [k, e] : v.items()) {
                sink.key(k);
                write(sink, e);
            }
            sink.end_object();
            break;
        default: sink.null(); break;
        }
    }
};
// The writers of the plain values to the engine's sinks, compiled once in writer.cpp.
#define MERIVANE_WIRE_VALUE_WRITER(T, EXTERN, K) EXTERN template void write_into<T, K>(K&, const T&);
#define MERIVANE_WIRE_VALUE_WRITERS(EXTERN, K)                                                    \
    EXTERN template void ValueWriter<JsonValue>::write<K>(K&, const JsonValue&);                  \
    MERIVANE_WIRE_PLAIN_VALUES(MERIVANE_WIRE_VALUE_WRITER, MERIVANE_WIRE_VALUE_WRITER, EXTERN, K) \
    MERIVANE_WIRE_VALUE_WRITER(std::optional<std::string>, EXTERN, K)                             \
    MERIVANE_WIRE_VALUE_WRITER(std::optional<bool>, EXTERN, K)                                    \
    MERIVANE_WIRE_VALUE_WRITER(std::optional<std::int64_t>, EXTERN, K)                            \
    MERIVANE_WIRE_VALUE_WRITER(std::optional<double>, EXTERN, K)                                  \
    MERIVANE_WIRE_VALUE_WRITER(std::vector<std::string>, EXTERN, K)
MERIVANE_WIRE_VALUE_WRITERS(extern, TextSink)
MERIVANE_WIRE_VALUE_WRITERS(extern, ValueSink)
namespace detail {

// Writes any described type by its kind.
template <class T, class K>
void write_described(K& sink, const T& v) {
    if constexpr (RecordType<T>) {
        sink.begin_object();
        write_fields(sink, v);
        sink.end_object();
    } else if constexpr (NewtypeType<T>) {
        write_into(sink, v.*(Describe<T>::inner));
    } else if constexpr (UnitRecordType<T>) {
        sink.null();
    } else if constexpr (UnitEnumType<T>) {
        sink.string(variant_names<T>().wire[unit_index(v)]);
    } else {
        write_data_enum(sink, v);
    }
}

template <class K>
concept EngineSink = std::is_same_v<K, TextSink> || std::is_same_v<K, ValueSink>;

} // namespace detail

// Described types written to the engine's sinks go through their codec (instantiated once).
template <Described T>
struct ValueWriter<T> {
    template <class K>
    static void write(K& sink, const T& v) {
        if constexpr (detail::EngineSink<K>) Codec<T>::write(sink, v);
        else detail::write_described(sink, v);
    }
};

} // namespace merivane::wire
