#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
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

// `names`: the record's keys; a variant's record writes its enum's keys (variant_field_names).
template <class T, class K>
void write_fields(K& sink, const T& value, const NameTable& names = field_names<T>()) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                const auto& f = field_at<T, I>();
                const auto& m = value.*(f.member);
                if (f.omit_when_empty && is_empty_value(m)) return;
                sink.key(names.wire[I]);
                write_into(sink, m);
            }(),
            ...);
    }(std::make_index_sequence<field_count<T>()>{});
}

template <class E>
std::size_t unit_index(E value) {
    const auto& vs = Describe<E>::variants;
    for (std::size_t i = 0; i < vs.size(); ++i)
        if (vs[i].value == value) return i;
    panic("enum value without a descriptor entry in " + std::string(Describe<E>::name));
}

// Writes the content of the active alternative; `inline_fields` writes a record's fields into an
// object that is already open (internal tagging).
template <class E, class K>
void write_data_enum(K& sink, const E& value) {
    constexpr Encoding enc = encoding_of<E>();
    const NameTable& names = variant_names<E>();
    const auto& var = as_variant(value);
    std::size_t idx = var.index();
    bool done = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                using V = std::remove_cvref_t<decltype(variant_at<E, I>())>;
                if (done || idx != V::index) return;
                done = true;
                const auto& alt = std::get<V::index>(var);
                const std::string& name = names.wire[I];
                auto content = [&] {
                    if constexpr (V::kind == VariantKind::Record) {
                        sink.begin_object();
                        write_fields(sink, alt, variant_field_names<E, std::remove_cvref_t<decltype(alt)>>());
                        sink.end_object();
                    } else if constexpr (V::kind == VariantKind::Newtype) {
                        write_into(sink, alt);
                    } else {
                        sink.null();
                    }
                };
                if constexpr (enc.tagging == Tagging::External) {
                    if constexpr (V::kind == VariantKind::Unit) {
                        sink.string(name);
                    } else {
                        sink.begin_object();
                        sink.key(name);
                        content();
                        sink.end_object();
                    }
                } else if constexpr (enc.tagging == Tagging::Internal) {
                    sink.begin_object();
                    sink.key(enc.tag);
                    sink.string(name);
                    if constexpr (V::kind == VariantKind::Record)
                        write_fields(sink, alt, variant_field_names<E, std::remove_cvref_t<decltype(alt)>>());
                    else if constexpr (V::kind == VariantKind::Newtype)
                        write_fields(sink, alt);
                    sink.end_object();
                } else if constexpr (enc.tagging == Tagging::Adjacent) {
                    sink.begin_object();
                    sink.key(enc.tag);
                    sink.string(name);
                    if constexpr (V::kind != VariantKind::Unit) {
                        sink.key(enc.content);
                        content();
                    }
                    sink.end_object();
                } else {
                    content();
                }
            }(),
            ...);
    }(std::make_index_sequence<variant_count<E>()>{});
    if (!done) panic("enum alternative without a descriptor entry in " + std::string(Describe<E>::name));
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
