#pragma once

#include <array>
#include <cstring>
#include <atomic>
#include <mutex>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "support/json/date_time.hpp"
#include "support/json/descriptor.hpp"
#include "support/json/source.hpp"
#include "support/json/uuid.hpp"

// The generic readers: one set of rules, driven by the descriptors, over either source.
namespace merivane::wire {

template <class U, class Enable = void>
struct ValueReader;

template <class U, class S>
Result<void> read_into(const S& s, U& out) {
    return ValueReader<U>::read(s, out);
}

template <class... Ts>
std::variant<Ts...>& as_variant(std::variant<Ts...>& v) { return v; }
template <class... Ts>
const std::variant<Ts...>& as_variant(const std::variant<Ts...>& v) { return v; }

// The failure texts over the engine's sources, compiled once in reader.cpp.
#define MERIVANE_WIRE_SOURCE_FAILURES(EXTERN, S)                                       \
    EXTERN template std::string describe<S>(const S&);                                \
    EXTERN template std::unexpected<Error> type_error<S>(const S&, std::string_view); \
    EXTERN template std::unexpected<Error> value_error<S>(const S&, std::string_view);
MERIVANE_WIRE_SOURCE_FAILURES(extern, ValueSource)
MERIVANE_WIRE_SOURCE_FAILURES(extern, TapeSource)

namespace detail {

template <class S>
std::unexpected<Error> syntax(const S& s) { return std::unexpected(s.syntax()); }

template <class I>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
    else static_assert(sizeof(I) == 0, "unsupported integer type");
}

template <class I, class S>
Result<void> read_int(const S& s, I& out, std::string_view name) {
    switch (s.kind()) {
    case Kind::UInt: {
        std::uint64_t v = s.u64();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return value_error(s, name);
        out = static_cast<I>(v);
        return {};
    }
    case Kind::Int: {
        std::int64_t v = s.i64();
        if constexpr (std::is_signed_v<I>) {
            if (v >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
                out = static_cast<I>(v);
                return {};
            }
        }
        return value_error(s, name);
    }
    default: return type_error(s, name);
    }
}

// "struct Name", "struct variant Enum::Name" (reader.cpp).
std::string record_display_text(std::string_view name);
std::string variant_display_text(std::string_view enum_name, std::string_view variant);

// A record's or a record variant's display text, built on its first use and kept for the
// program's life: one variable per record, one builder for all (reader.cpp). Any thread.
struct DisplaySlot {
    std::string_view name;
    std::string_view variant;  // a record variant's declared name; a record: none
    bool of_variant;
    mutable std::atomic<const std::string*> text{nullptr};
    mutable std::once_flag built;
};
const std::string& build_display(const DisplaySlot& slot);

inline const std::string& display_in(const DisplaySlot& slot) {
    if (const std::string* t = slot.text.load(std::memory_order_acquire)) return *t;
    return build_display(slot);
}

template <class T>
inline constinit DisplaySlot record_display_slot{Describe<T>::name, {}, false};
template <class E, std::size_t I>
inline constinit DisplaySlot variant_display_slot{Describe<E>::name, VariantSpellingsOf<E>::variants[I].name, true};

template <class T>
const std::string& record_display() {
    return display_in(record_display_slot<T>);
}
template <class E, std::size_t I>
const std::string& variant_display() {
    return display_in(variant_display_slot<E, I>);
}

// ---- records ----
//
// A record is read by one loop per source, shared by every record: the record's own code is a
// table of its fields (presence, default) and one small reader per field and source, which the
// object and the array form both call.

template <Presence P, class M, class S>
Result<void> read_field_value(const S& v, M& m) {
    if constexpr (is_optional<M>::value && (P == Presence::Optional || P == Presence::PresentValue)) {
        if (P == Presence::Optional && v.kind() == Kind::Null) {
            m.reset();
            return {};
        }
        auto& inner = m.emplace();
        return read_into(v, inner);
    } else if constexpr (is_patch<M>::value) {
        if (v.kind() == Kind::Null) {
            m = M::clear();
            return {};
        }
        m.state = M::State::Set;
        return read_into(v, m.value);
    } else {
        return read_into(v, m);
    }
}

// Sets a missing field to its default; none for a field without a default function.
using FieldDefault = void (*)(void* record);
template <class S>
using FieldRead = Result<void> (*)(const S& value, void* record);

struct RecordShape {
    std::size_t count;
    bool closed;     // unknown keys refused
    bool defaulted;  // every field may be missing
    const Presence* presence;
    const FieldDefault* defaults;
};

template <class S>
struct RecordReaders {
    const RecordShape* shape;
    const FieldRead<S>* fields;
};

template <class T, std::size_t I, class S>
Result<void> read_member(const S& v, void* record) {
    constexpr const auto& f = field_at<T, I>();
    return read_field_value<f.presence>(v, static_cast<T*>(record)->*(f.member));
}

template <class T, std::size_t I>
void apply_member_default(void* record) {
    constexpr const auto& f = field_at<T, I>();
    static_cast<T*>(record)->*(f.member) = f.default_value();
}

template <class T, std::size_t I>
constexpr FieldDefault default_at() {
    if constexpr (field_at<T, I>().default_value != nullptr) return &apply_member_default<T, I>;
    else return nullptr;
}

template <class T, std::size_t... I>
constexpr std::array<Presence, sizeof...(I)> presences_of(std::index_sequence<I...>) {
    return {field_at<T, I>().presence...};
}
template <class T, std::size_t... I>
constexpr std::array<FieldDefault, sizeof...(I)> defaults_of(std::index_sequence<I...>) {
    return {default_at<T, I>()...};
}
template <class T, class S, std::size_t... I>
constexpr std::array<FieldRead<S>, sizeof...(I)> readers_of(std::index_sequence<I...>) {
    return {&read_member<T, I, S>...};
}

template <class T>
struct RecordShapeOf {
    static constexpr auto presence = presences_of<T>(std::make_index_sequence<field_count<T>()>{});
    static constexpr auto defaults = defaults_of<T>(std::make_index_sequence<field_count<T>()>{});
    static constexpr RecordShape shape{field_count<T>(), closed_of<T>(), record_defaulted_of<T>(), presence.data(),
                                       defaults.data()};
};

template <class T, class S>
struct RecordReadersOf {
    static constexpr auto fields = readers_of<T, S>(std::make_index_sequence<field_count<T>()>{});
    static constexpr RecordReaders<S> readers{&RecordShapeOf<T>::shape, fields.data()};
};

inline bool may_be_left_out(Presence p) { return p != Presence::Required && p != Presence::Optional; }

// Which fields an object gave: on the stack for the usual records.
class FilledFields {
public:
    explicit FilledFields(std::size_t n) : heap_(n > kInline ? std::make_unique<bool[]>(n) : nullptr) {}
    bool& operator[](std::size_t i) { return heap_ ? heap_[i] : inline_[i]; }

private:
    static constexpr std::size_t kInline = 64;
    bool inline_[kInline]{};
    std::unique_ptr<bool[]> heap_;
};

// `names`: the record's keys; a variant's record reads under its enum's keys (variant_field_names).
template <class S>
Result<void> read_object_fields(const S& s, void* out, const RecordReaders<S>& r, std::string_view skip_key,
                                const NameTable& names) {
    const RecordShape& shape = *r.shape;
    FilledFields filled(shape.count);
    auto entries = s.entries();
    while (auto e = entries.next()) {
        if (e->invalid()) return syntax(e->value);
        if (!skip_key.empty() && e->key == skip_key) continue;
        int idx = names.find(e->key);
        if (idx < 0) {
            if (shape.closed) return std::unexpected(e->at_key(msg::unknown_field(e->key, names.wire)));
            if (e->value.has_invalid()) return syntax(e->value);
            continue;
        }
        const auto i = static_cast<std::size_t>(idx);
        if (filled[i]) return std::unexpected(e->at_key(msg::duplicate_field(names.wire[i])));
        filled[i] = true;
        TRY(r.fields[i](e->value, out));
    }
    for (std::size_t i = 0; i < shape.count; ++i) {
        if (filled[i]) continue;
        if (shape.presence[i] == Presence::Required && !shape.defaulted)
            return std::unexpected(s.at_end(msg::missing_field(names.wire[i])));
        if (shape.defaults[i]) shape.defaults[i](out);
    }
    return {};
}

template <class S>
Result<void> read_array_fields(const S& s, void* out, const RecordReaders<S>& r, const std::string& display,
                               std::size_t skip) {
    const RecordShape& shape = *r.shape;
    const std::size_t n = shape.count;
    auto elements = s.elements(skip);
    for (std::size_t i = 0; i < n; ++i) {
        auto e = elements.next();
        if (!e) {
            if (may_be_left_out(shape.presence[i]) || shape.defaulted) {
                if (shape.defaults[i]) shape.defaults[i](out);
                continue;
            }
            return std::unexpected(s.at_end(msg::invalid_length(i, msg::with_elements(display, n))));
        }
        if (e->kind() == Kind::Invalid) return syntax(*e);
        TRY(r.fields[i](*e, out));
    }
    if (auto extra = elements.next()) {
        if (extra->kind() == Kind::Invalid) return syntax(*extra);
        if constexpr (S::kFromText) {
            if (!s.set_aside()) return std::unexpected(extra->at_start(std::string(msg::trailing_characters)));
        }
        std::size_t length = s.length() - skip;
        if (s.set_aside()) return std::unexpected(s.at_end(msg::invalid_length(length, msg::elements_in_sequence(n))));
        return std::unexpected(s.at_end(msg::invalid_length(length, msg::fewer_elements)));
    }
    return {};
}

// A record in either form; anything else is refused naming `display`.
template <class S>
Result<void> read_record_fields(const S& s, void* out, const RecordReaders<S>& r, const std::string& display,
                                const NameTable& names) {
    switch (s.kind()) {
    case Kind::Object: return read_object_fields(s, out, r, {}, names);
    case Kind::Array: return read_array_fields(s, out, r, display, 0);
    default: return type_error(s, display);
    }
}

// The engine's sources run the loops compiled once, in reader.cpp.
#define MERIVANE_WIRE_RECORD_LOOPS(EXTERN, S)                                                                  \
    EXTERN template Result<void> read_object_fields<S>(const S&, void*, const RecordReaders<S>&, std::string_view, \
                                                       const NameTable&);                                     \
    EXTERN template Result<void> read_array_fields<S>(const S&, void*, const RecordReaders<S>&, const std::string&, \
                                                      std::size_t);                                           \
    EXTERN template Result<void> read_record_fields<S>(const S&, void*, const RecordReaders<S>&,               \
                                                       const std::string&, const NameTable&);
MERIVANE_WIRE_RECORD_LOOPS(extern, ValueSource)
MERIVANE_WIRE_RECORD_LOOPS(extern, TapeSource)

// The commonest field form, an optional text, compiled once in reader.cpp.
#define MERIVANE_WIRE_COMMON_FIELDS(EXTERN, S)                                                         \
    EXTERN template Result<void> read_field_value<Presence::Optional, std::optional<std::string>, S>( \
        const S&, std::optional<std::string>&);
MERIVANE_WIRE_COMMON_FIELDS(extern, ValueSource)
MERIVANE_WIRE_COMMON_FIELDS(extern, TapeSource)

template <class T, class S>
Result<void> read_record_object(const S& s, T& out, std::string_view skip_key = {},
                                const NameTable& names = field_names<T>()) {
    return read_object_fields(s, &out, RecordReadersOf<T, S>::readers, skip_key, names);
}

template <class T, class S>
Result<void> read_record_array(const S& s, T& out, const std::string& display, std::size_t skip = 0) {
    return read_array_fields(s, &out, RecordReadersOf<T, S>::readers, display, skip);
}

template <class T, class S>
Result<void> read_record(const S& s, T& out, const std::string& display) {
    return read_record_fields(s, &out, RecordReadersOf<T, S>::readers, display, field_names<T>());
}

// ---- enums ----

// The variant named by a string, or by the key of a one-key object whose value is null (an empty
// object as well when set aside), or, when set aside and the enum allows it, by its index. Returns the
// variant's index.
template <class S>
Result<std::size_t> read_variant_name_in(const S& s, const NameTable& names, bool index_when_set_aside) {
    auto lookup = [&](std::string_view name, auto&& error_at) -> Result<std::size_t> {
        int idx = names.find(name);
        if (idx < 0) return std::unexpected(error_at(msg::unknown_variant(name, names.wire)));
        return static_cast<std::size_t>(idx);
    };
    const bool text_rules = S::kFromText && !s.set_aside();
    switch (s.kind()) {
    case Kind::String: return lookup(s.str(), [&](std::string m) { return s.at_value(std::move(m)); });
    case Kind::Object: {
        if (!text_rules && s.length() != 1)
            return std::unexpected(s.at_value(msg::invalid_value(msg::found_map, msg::single_key_map)));
        auto entries = s.entries();
        auto e = entries.next();
        if (!e) return std::unexpected(s.at_end(std::string(msg::expected_value)));
        if (e->invalid()) return syntax(e->value);
        auto idx = TRY(lookup(e->key, [&](std::string m) { return e->at_key(std::move(m)); }));
        const auto& content = e->value;
        if (content.kind() != Kind::Null &&
            !(s.set_aside() && content.kind() == Kind::Object && content.length() == 0))
            return type_error(content, msg::expected_unit);
        if (auto second = entries.next()) {
            if (second->invalid()) return syntax(second->value);
            return std::unexpected(second->at_key(std::string(msg::expected_value)));
        }
        return idx;
    }
    case Kind::UInt:
        // Content set aside may also name the variant by its index, for an enum whose descriptor
        // says `index_when_set_aside`; other enums take no variant number.
        if (index_when_set_aside) {
            if (s.set_aside()) {
                if (s.u64() >= names.wire.size())
                    return value_error(s, "variant index 0 <= i < " + std::to_string(names.wire.size()));
                return static_cast<std::size_t>(s.u64());
            }
        }
        [[fallthrough]];
    default:
        if (s.kind() != Kind::Invalid && text_rules)
            return std::unexpected(s.at_start(std::string(msg::expected_value)));
        return type_error(s, msg::string_or_map);
    }
}

extern template Result<std::size_t> read_variant_name_in<ValueSource>(const ValueSource&, const NameTable&, bool);
extern template Result<std::size_t> read_variant_name_in<TapeSource>(const TapeSource&, const NameTable&, bool);

template <class E, class S>
Result<std::size_t> read_variant_name(const S& s) {
    return read_variant_name_in(s, variant_names<E>(), requires { Describe<E>::index_when_set_aside; });
}

// An enum without content is read by one function per source, shared by every such enum: the
// enum's own code is the table of its values in declared order.
struct UnitEnumShape {
    const void* values;  // the enum's values, in declared order
    std::size_t size;    // of one value
    bool index_when_set_aside;
};

template <class S>
Result<void> read_unit_enum_in(const S& s, void* out, const UnitEnumShape& shape, const NameTable& names) {
    auto idx = TRY(read_variant_name_in(s, names, shape.index_when_set_aside));
    std::memcpy(out, static_cast<const char*>(shape.values) + idx * shape.size, shape.size);
    return {};
}

extern template Result<void> read_unit_enum_in<ValueSource>(const ValueSource&, void*, const UnitEnumShape&,
                                                            const NameTable&);
extern template Result<void> read_unit_enum_in<TapeSource>(const TapeSource&, void*, const UnitEnumShape&,
                                                           const NameTable&);

template <class E>
struct UnitEnumShapeOf {
    static constexpr auto values = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<E, sizeof...(I)>{Describe<E>::variants[I].value...};
    }(std::make_index_sequence<Describe<E>::variants.size()>{});
    static constexpr UnitEnumShape shape{values.data(), sizeof(E), requires { Describe<E>::index_when_set_aside; }};
};

template <class E, class S>
Result<void> read_unit_enum(const S& s, E& out) {
    return read_unit_enum_in(s, &out, UnitEnumShapeOf<E>::shape, variant_names<E>());
}

// Reads a variant's content (not its name) into alternative V::index of `out`.
template <class E, class V, std::size_t I, class S>
Result<void> read_content(const S& c, E& out, const V&, bool struct_variant_must_be_object) {
    auto& alt = as_variant(out).template emplace<V::index>();
    if constexpr (V::kind == VariantKind::Unit) {
        (void)alt;
        return {};
    } else if constexpr (V::kind == VariantKind::Newtype) {
        return read_into(c, alt);
    } else {
        if (c.kind() == Kind::Object)
            return read_record_object(c, alt, {}, variant_field_names<E, std::remove_cvref_t<decltype(alt)>>());
        if (c.kind() == Kind::Array && !struct_variant_must_be_object)
            return read_record_array(c, alt, variant_display<E, I>());
        return type_error(c, "struct variant");
    }
}

// ---- enums with content ----
//
// An enum with content is read by one loop per encoding and source, shared by every enum: the
// enum's own code is a table of its variants' kinds and one small reader per variant and source.

// Emplaces a unit variant; none for variants with content.
using VariantEmplace = void (*)(void* out);
// Reads a variant's content into its alternative of `out`: external and adjacent encodings the
// content, internal the object form (the tag skipped); `struct_variant_must_be_object` is the
// external encoding's rule for record variants.
template <class S>
using VariantRead = Result<void> (*)(const S& content, void* out, bool struct_variant_must_be_object);

struct EnumShape {
    std::size_t count;
    std::string_view name;
    Encoding encoding;
    bool index_when_set_aside;
    const VariantKind* kinds;
    const VariantEmplace* units;
};

template <class S>
struct EnumReaders {
    const EnumShape* shape;
    const VariantRead<S>* content;
    const VariantRead<S>* rest;  // internal: the array form, after the tag; otherwise none
};

template <class E, std::size_t I>
using VariantAt = std::remove_cvref_t<decltype(variant_at<E, I>())>;

template <class E, std::size_t I>
void emplace_unit_variant(void* out) {
    as_variant(*static_cast<E*>(out)).template emplace<VariantAt<E, I>::index>();
}

template <class E, std::size_t I, class S>
Result<void> read_external_content(const S& c, void* out, bool struct_variant_must_be_object) {
    return read_content<E, VariantAt<E, I>, I>(c, *static_cast<E*>(out), variant_at<E, I>(),
                                               struct_variant_must_be_object);
}

template <class E, std::size_t I, class S>
Result<void> read_adjacent_content(const S& c, void* out, bool) {
    if constexpr (VariantAt<E, I>::kind == VariantKind::Record && encoding_of<E>().object_content) {
        if (c.kind() != Kind::Object) return type_error(c, variant_display<E, I>());
    }
    return read_content<E, VariantAt<E, I>, I>(c, *static_cast<E*>(out), variant_at<E, I>(), false);
}

template <class E, std::size_t I, class S>
Result<void> read_internal_object(const S& content, void* out, bool) {
    using V = VariantAt<E, I>;
    auto& alt = as_variant(*static_cast<E*>(out)).template emplace<V::index>();
    using Alt = std::remove_cvref_t<decltype(alt)>;
    static_assert(RecordType<Alt>, "internally tagged variants carry records");
    // The enum's rule for variant fields covers record variants, not a newtype's record.
    if constexpr (V::kind == VariantKind::Record)
        return read_record_object(content, alt, encoding_of<E>().tag, variant_field_names<E, Alt>());
    else
        return read_record_object(content, alt, encoding_of<E>().tag);
}

template <class E, std::size_t I, class S>
Result<void> read_internal_array(const S& rest, void* out, bool) {
    using V = VariantAt<E, I>;
    auto& alt = as_variant(*static_cast<E*>(out)).template emplace<V::index>();
    if constexpr (V::kind == VariantKind::Record)
        return read_record_array(rest, alt, variant_display<E, I>(), 1);
    else
        return read_record_array(rest, alt, record_display<std::remove_cvref_t<decltype(alt)>>(), 1);
}

template <class E, std::size_t I>
constexpr VariantEmplace unit_at() {
    if constexpr (VariantAt<E, I>::kind == VariantKind::Unit) return &emplace_unit_variant<E, I>;
    else return nullptr;
}

template <class E, std::size_t I, class S>
constexpr VariantRead<S> content_reader_at() {
    constexpr Tagging tagging = encoding_of<E>().tagging;
    if constexpr (VariantAt<E, I>::kind == VariantKind::Unit) return nullptr;
    else if constexpr (tagging == Tagging::Internal) return &read_internal_object<E, I, S>;
    else if constexpr (tagging == Tagging::Adjacent) return &read_adjacent_content<E, I, S>;
    else return &read_external_content<E, I, S>;
}

template <class E, std::size_t I, class S>
constexpr VariantRead<S> rest_reader_at() {
    if constexpr (VariantAt<E, I>::kind == VariantKind::Unit) return nullptr;
    else return &read_internal_array<E, I, S>;
}

template <class E, std::size_t... I>
constexpr std::array<VariantKind, sizeof...(I)> kinds_of(std::index_sequence<I...>) {
    return {VariantAt<E, I>::kind...};
}
template <class E, std::size_t... I>
constexpr std::array<VariantEmplace, sizeof...(I)> units_of(std::index_sequence<I...>) {
    return {unit_at<E, I>()...};
}
template <class E, class S, std::size_t... I>
constexpr std::array<VariantRead<S>, sizeof...(I)> content_readers_of(std::index_sequence<I...>) {
    return {content_reader_at<E, I, S>()...};
}
template <class E, class S, std::size_t... I>
constexpr std::array<VariantRead<S>, sizeof...(I)> rest_readers_of(std::index_sequence<I...>) {
    return {rest_reader_at<E, I, S>()...};
}

template <class E>
struct EnumShapeOf {
    static constexpr auto kinds = kinds_of<E>(std::make_index_sequence<variant_count<E>()>{});
    static constexpr auto units = units_of<E>(std::make_index_sequence<variant_count<E>()>{});
    static constexpr EnumShape shape{variant_count<E>(), Describe<E>::name, encoding_of<E>(),
                                     requires { Describe<E>::index_when_set_aside; }, kinds.data(), units.data()};
};

template <class E, class S>
struct EnumRestOf {
    static constexpr auto rest = rest_readers_of<E, S>(std::make_index_sequence<variant_count<E>()>{});
};

template <class E, class S>
struct EnumReadersOf {
    static constexpr auto content = content_readers_of<E, S>(std::make_index_sequence<variant_count<E>()>{});
    static constexpr const VariantRead<S>* rest() {
        if constexpr (encoding_of<E>().tagging == Tagging::Internal) return EnumRestOf<E, S>::rest.data();
        else return nullptr;
    }
    static constexpr EnumReaders<S> readers{&EnumShapeOf<E>::shape, content.data(), rest()};
};

template <class S>
Result<void> read_external_variant(const S& s, void* out, const EnumReaders<S>& r, const NameTable& names) {
    const EnumShape& shape = *r.shape;
    if (s.kind() == Kind::String) {
        auto idx = TRY(read_variant_name_in(s, names, shape.index_when_set_aside));
        const VariantKind kind = shape.kinds[idx];
        if (kind == VariantKind::Unit) {
            shape.units[idx](out);
            return {};
        }
        std::string_view want = kind == VariantKind::Newtype ? "newtype variant" : "struct variant";
        return std::unexpected(s.at_value(msg::invalid_type(msg::found_unit_variant, want)));
    }
    const bool text_rules = S::kFromText && !s.set_aside();
    if (s.kind() != Kind::Object) {
        if (s.kind() != Kind::Invalid && text_rules)
            return std::unexpected(s.at_start(std::string(msg::expected_value)));
        return type_error(s, msg::string_or_map);
    }
    if (!text_rules && s.length() != 1)
        return std::unexpected(s.at_value(msg::invalid_value(msg::found_map, msg::single_key_map)));
    auto entries = s.entries();
    auto e = entries.next();
    if (!e) return std::unexpected(s.at_end(std::string(msg::expected_value)));
    if (e->invalid()) return syntax(e->value);
    int found = names.find(e->key);
    if (found < 0) return std::unexpected(e->at_key(msg::unknown_variant(e->key, names.wire)));
    const auto idx = static_cast<std::size_t>(found);
    if (shape.kinds[idx] == VariantKind::Unit) {
        const auto& c = e->value;
        if (c.kind() != Kind::Null && !(s.set_aside() && c.kind() == Kind::Object && c.length() == 0))
            return type_error(c, msg::expected_unit);
        shape.units[idx](out);
    } else {
        TRY(r.content[idx](e->value, out, !S::kFromText && !s.set_aside()));
    }
    if (auto second = entries.next()) {
        if (second->invalid()) return syntax(second->value);
        return std::unexpected(second->at_key(std::string(msg::expected_value)));
    }
    return {};
}

// An internal tag's value: a string naming a variant; content set aside may also give the index.
template <class S>
Result<std::size_t> read_internal_tag_in(const S& t, const NameTable& names) {
    if (t.kind() == Kind::String) {
        int idx = names.find(t.str());
        if (idx < 0) return std::unexpected(t.at_value(msg::unknown_variant(t.str(), names.wire)));
        return static_cast<std::size_t>(idx);
    }
    if (t.set_aside() && t.kind() == Kind::UInt) {
        if (t.u64() >= names.wire.size())
            return value_error(t, "variant index 0 <= i < " + std::to_string(names.wire.size()));
        return static_cast<std::size_t>(t.u64());
    }
    return type_error(t, msg::variant_identifier);
}

template <class S>
Result<void> read_internal_variant(const S& s, void* out, const EnumReaders<S>& r, const NameTable& names) {
    const EnumShape& shape = *r.shape;
    const Encoding& enc = shape.encoding;
    if (s.kind() == Kind::Object) {
        std::optional<std::size_t> idx;
        auto entries = s.entries();
        while (auto e = entries.next()) {
            if (e->invalid()) return syntax(e->value);
            if (e->key == enc.tag) {
                if (idx) return std::unexpected(e->at_key(msg::duplicate_field(enc.tag)));
                idx = TRY(read_internal_tag_in(e->value, names));
            } else if (e->value.has_invalid()) {
                return syntax(e->value);
            }
        }
        if (!idx) return std::unexpected(s.at_end(msg::missing_field(enc.tag)));
        const S content = s.aside();
        if (shape.kinds[*idx] == VariantKind::Unit) {
            shape.units[*idx](out);
            return {};
        }
        return r.content[*idx](content, out, false);
    }
    if (s.kind() == Kind::Array) {
        auto elements = s.elements();
        auto first = elements.next();
        if (!first) return std::unexpected(s.at_end(msg::missing_field(enc.tag)));
        auto idx = TRY(read_internal_tag_in(*first, names));
        const S rest = s.aside();
        if (shape.kinds[idx] == VariantKind::Unit) {
            shape.units[idx](out);
            if (auto extra = elements.next()) {
                if (extra->kind() == Kind::Invalid) return syntax(*extra);
                return std::unexpected(s.at_end(msg::invalid_length(s.length() - 1, msg::elements_in_sequence(0))));
            }
            return {};
        }
        return r.rest[idx](rest, out, false);
    }
    return type_error(s, "internally tagged enum " + std::string(shape.name));
}

template <class S>
Result<void> read_adjacent_variant(const S& s, void* out, const EnumReaders<S>& r, const NameTable& names) {
    const EnumShape& shape = *r.shape;
    const Encoding& enc = shape.encoding;
    auto display = [&] { return "adjacently tagged enum " + std::string(shape.name); };
    auto read_payload = [&](std::size_t idx, const S& c) -> Result<void> {
        if (shape.kinds[idx] == VariantKind::Unit) {
            if (c.kind() != Kind::Null)
                return type_error(c, "unit variant " + std::string(shape.name) + "::" + names.declared[idx]);
            shape.units[idx](out);
            return {};
        }
        return r.content[idx](c, out, false);
    };
    if (s.kind() == Kind::Object) {
        std::optional<std::size_t> idx;
        std::optional<S> pending;
        bool content_seen = false;
        auto entries = s.entries();
        while (auto e = entries.next()) {
            if (e->invalid()) return syntax(e->value);
            if (e->key == enc.tag) {
                if (idx) return std::unexpected(e->at_key(msg::duplicate_field(enc.tag)));
                idx = TRY(read_variant_name_in(e->value, names, shape.index_when_set_aside));
                if (pending) TRY(read_payload(*idx, pending->aside()));
            } else if (e->key == enc.content) {
                if (content_seen) return std::unexpected(e->at_key(msg::duplicate_field(enc.content)));
                content_seen = true;
                if (idx) {
                    TRY(read_payload(*idx, e->value));
                } else {
                    if (e->value.has_invalid()) return syntax(e->value);
                    pending = e->value;
                }
            } else if (enc.closed) {
                return std::unexpected(e->at_key(msg::invalid_value(
                    msg::found_string(e->key), "\"" + std::string(enc.tag) + "\" or \"" + std::string(enc.content) + "\"")));
            } else if (e->value.has_invalid()) {
                return syntax(e->value);
            }
        }
        if (!idx) return std::unexpected(s.at_end(msg::missing_field(enc.tag)));
        if (!content_seen) {
            if (shape.kinds[*idx] != VariantKind::Unit) return std::unexpected(s.at_end(msg::missing_field(enc.content)));
            shape.units[*idx](out);
        }
        return {};
    }
    if (s.kind() == Kind::Array) {
        auto elements = s.elements();
        auto tag = elements.next();
        if (!tag) return std::unexpected(s.at_end(msg::invalid_length(0, display())));
        if (tag->kind() != Kind::String) return type_error(*tag, msg::variant_identifier);
        int idx = names.find(tag->str());
        if (idx < 0) return std::unexpected(tag->at_value(msg::unknown_variant(tag->str(), names.wire)));
        auto content = elements.next();
        if (!content) return std::unexpected(s.at_end(msg::invalid_length(1, display())));
        if (content->kind() == Kind::Invalid) return syntax(*content);
        TRY(read_payload(static_cast<std::size_t>(idx), *content));
        if (auto extra = elements.next()) {
            if (extra->kind() == Kind::Invalid) return syntax(*extra);
            if constexpr (S::kFromText) {
                if (!s.set_aside()) return std::unexpected(extra->at_start(std::string(msg::trailing_characters)));
            }
            if (s.set_aside()) return std::unexpected(s.at_end(msg::invalid_length(s.length(), msg::elements_in_sequence(2))));
            return std::unexpected(s.at_end(msg::invalid_length(s.length(), msg::fewer_elements)));
        }
        return {};
    }
    return type_error(s, display());
}

// The engine's sources run the enum loops compiled once, in reader.cpp.
#define MERIVANE_WIRE_ENUM_LOOPS(EXTERN, S)                                                                         \
    EXTERN template Result<std::size_t> read_internal_tag_in<S>(const S&, const NameTable&);                     \
    EXTERN template Result<void> read_external_variant<S>(const S&, void*, const EnumReaders<S>&, const NameTable&); \
    EXTERN template Result<void> read_internal_variant<S>(const S&, void*, const EnumReaders<S>&, const NameTable&); \
    EXTERN template Result<void> read_adjacent_variant<S>(const S&, void*, const EnumReaders<S>&, const NameTable&);
MERIVANE_WIRE_ENUM_LOOPS(extern, ValueSource)
MERIVANE_WIRE_ENUM_LOOPS(extern, TapeSource)

template <class E, class S>
Result<void> read_tagged(const S& s, E& out) {
    constexpr Tagging tagging = encoding_of<E>().tagging;
    const EnumReaders<S>& r = EnumReadersOf<E, S>::readers;
    if constexpr (tagging == Tagging::External) return read_external_variant(s, &out, r, variant_names<E>());
    else if constexpr (tagging == Tagging::Internal) return read_internal_variant(s, &out, r, variant_names<E>());
    else return read_adjacent_variant(s, &out, r, variant_names<E>());
}

template <class E, class S>
Result<void> read_untagged(const S& s, E& out) {
    if (s.has_invalid()) return syntax(s);
    const S c = s.aside();
    bool matched = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(([&] {
                    using V = std::remove_cvref_t<decltype(variant_at<E, I>())>;
                    E candidate{};
                    Result<void> r;
                    if constexpr (V::kind == VariantKind::Unit) {
                        if (c.kind() != Kind::Null) return false;
                        as_variant(candidate).template emplace<V::index>();
                    } else {
                        r = read_content<E, V, I>(c, candidate, variant_at<E, I>(), false);
                        if (!r) return false;
                    }
                    out = std::move(candidate);
                    matched = true;
                    return true;
                }()) ||
               ...);
    }(std::make_index_sequence<variant_count<E>()>{});
    if (!matched) return std::unexpected(s.at_end(msg::untagged_mismatch(Describe<E>::name)));
    return {};
}

} // namespace detail

// ---- value readers by type ----

template <>
struct ValueReader<std::string> {
    template <class S>
    static Result<void> read(const S& s, std::string& out) {
        if (s.kind() != Kind::String) return type_error(s, "a string");
        out.assign(s.str());
        return {};
    }
};

template <>
struct ValueReader<bool> {
    template <class S>
    static Result<void> read(const S& s, bool& out) {
        if (s.kind() != Kind::Bool) return type_error(s, "a boolean");
        out = s.boolean();
        return {};
    }
};

template <class I>
struct ValueReader<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    template <class S>
    static Result<void> read(const S& s, I& out) {
        return detail::read_int(s, out, detail::int_name<I>());
    }
};

template <>
struct ValueReader<Usize> {
    template <class S>
    static Result<void> read(const S& s, Usize& out) {
        return detail::read_int(s, out.value, "usize");
    }
};

template <class F>
struct ValueReader<F, std::enable_if_t<std::is_floating_point_v<F>>> {
    template <class S>
    static Result<void> read(const S& s, F& out) {
        switch (s.kind()) {
        case Kind::UInt: out = static_cast<F>(s.u64()); return {};
        case Kind::Int: out = static_cast<F>(s.i64()); return {};
        case Kind::Float: out = static_cast<F>(s.f64()); return {};
        default: return type_error(s, std::is_same_v<F, float> ? "f32" : "f64");
        }
    }
};

template <class U>
struct ValueReader<std::optional<U>> {
    template <class S>
    static Result<void> read(const S& s, std::optional<U>& out) {
        if (s.kind() == Kind::Null) {
            out.reset();
            return {};
        }
        return read_into(s, out.emplace());
    }
};

namespace detail {

// ---- sequences ----
//
// A vector is read by one loop per source, shared by every element type: the vector's own code is
// its emptying, its growth by one element, and one reader of an element per source.

template <class S>
using ElementRead = Result<void> (*)(const S& value, void* element);

struct SequenceSteps {
    void (*prepare)(void* sequence, std::size_t length);  // empties it, with room for `length`
    void* (*append)(void* sequence);                       // a new element at the end
};

template <class S>
Result<void> read_sequence(const S& s, void* out, const SequenceSteps& steps, ElementRead<S> read) {
    if (s.kind() != Kind::Array) return type_error(s, "a sequence");
    steps.prepare(out, s.length());
    auto elements = s.elements();
    while (auto e = elements.next()) TRY(read(*e, steps.append(out)));
    return {};
}

extern template Result<void> read_sequence<ValueSource>(const ValueSource&, void*, const SequenceSteps&,
                                                        ElementRead<ValueSource>);
extern template Result<void> read_sequence<TapeSource>(const TapeSource&, void*, const SequenceSteps&,
                                                       ElementRead<TapeSource>);

template <class U, class S>
Result<void> read_element(const S& s, void* element) {
    return read_into(s, *static_cast<U*>(element));
}

template <class U>
void prepare_vector(void* sequence, std::size_t length) {
    auto& v = *static_cast<std::vector<U>*>(sequence);
    v.clear();
    v.reserve(length);
}

template <class U>
void* append_vector(void* sequence) {
    return &static_cast<std::vector<U>*>(sequence)->emplace_back();
}

template <class U>
inline constexpr SequenceSteps vector_steps{&prepare_vector<U>, &append_vector<U>};

} // namespace detail

template <class U>
struct ValueReader<std::vector<U>> {
    template <class S>
    static Result<void> read(const S& s, std::vector<U>& out) {
        return detail::read_sequence(s, &out, detail::vector_steps<U>, &detail::read_element<U, S>);
    }
};

template <class U>
struct ValueReader<std::set<U>> {
    template <class S>
    static Result<void> read(const S& s, std::set<U>& out) {
        if (s.kind() != Kind::Array) return type_error(s, "a sequence");
        out.clear();
        auto elements = s.elements();
        while (auto e = elements.next()) {
            U item{};
            TRY(read_into(*e, item));
            out.insert(std::move(item));
        }
        return {};
    }
};

template <class U>
struct ValueReader<std::map<std::string, U>> {
    template <class S>
    static Result<void> read(const S& s, std::map<std::string, U>& out) {
        if (s.kind() != Kind::Object) return type_error(s, "a map");
        out.clear();
        auto entries = s.entries();
        while (auto e = entries.next()) {
            if (e->invalid()) return detail::syntax(e->value);
            U item{};
            TRY(read_into(e->value, item));
            out.insert_or_assign(std::string(e->key), std::move(item));
        }
        return {};
    }
};

// A two-element array.
template <class A, class B>
struct ValueReader<std::pair<A, B>> {
    template <class S>
    static Result<void> read(const S& s, std::pair<A, B>& out) {
        constexpr std::string_view expected = "a tuple of size 2";
        if (s.kind() != Kind::Array) return type_error(s, expected);
        auto elements = s.elements();
        auto first = elements.next();
        if (!first) return std::unexpected(s.at_end(msg::invalid_length(0, expected)));
        TRY(read_into(*first, out.first));
        auto second = elements.next();
        if (!second) return std::unexpected(s.at_end(msg::invalid_length(1, expected)));
        TRY(read_into(*second, out.second));
        if (auto extra = elements.next()) {
            if (extra->kind() == Kind::Invalid) return detail::syntax(*extra);
            return std::unexpected(s.at_end(msg::invalid_length(s.length(), msg::fewer_elements)));
        }
        return {};
    }
};

template <>
struct ValueReader<Uuid> {
    template <class S>
    static Result<void> read(const S& s, Uuid& out) {
        if (s.kind() != Kind::String) return type_error(s, "a formatted UUID string");
        auto parsed = Uuid::parse(s.str());
        if (!parsed) return std::unexpected(s.at_value(parsed.error().message()));
        out = *parsed;
        return {};
    }
};

template <>
struct ValueReader<DateTime> {
    template <class S>
    static Result<void> read(const S& s, DateTime& out) {
        if (s.kind() != Kind::String) return type_error(s, "an RFC 3339 formatted date and time string");
        auto parsed = DateTime::parse(s.str());
        if (!parsed) return std::unexpected(s.at_value(parsed.error().message()));
        out = *parsed;
        return {};
    }
};

// Nothing: only null.
template <>
struct ValueReader<std::monostate> {
    template <class S>
    static Result<void> read(const S& s, std::monostate&) {
        if (s.kind() == Kind::Null) return {};
        return type_error(s, "unit");
    }
};

template <>
struct ValueReader<JsonValue> {
    template <class S>
    static Result<void> read(const S& s, JsonValue& out) {
        if (s.has_invalid()) return detail::syntax(s);
        out = s.to_value();
        return {};
    }
};

// The plain values that the engine reads and writes through code compiled once (reader.cpp,
// writer.cpp): V(T, args...) for each of them, I(T, args...) for the integers.
#define MERIVANE_WIRE_PLAIN_VALUES(V, I, ...)                                                      \
    V(std::string, __VA_ARGS__) V(bool, __VA_ARGS__) I(std::uint8_t, __VA_ARGS__)                  \
    I(std::uint16_t, __VA_ARGS__) I(std::uint32_t, __VA_ARGS__) I(std::uint64_t, __VA_ARGS__)      \
    I(std::int8_t, __VA_ARGS__) I(std::int16_t, __VA_ARGS__) I(std::int32_t, __VA_ARGS__)          \
    I(std::int64_t, __VA_ARGS__) V(Usize, __VA_ARGS__) V(float, __VA_ARGS__) V(double, __VA_ARGS__) \
    V(Uuid, __VA_ARGS__) V(DateTime, __VA_ARGS__) V(JsonValue, __VA_ARGS__)

// The readers of the plain values over the engine's sources, compiled once in reader.cpp.
#define MERIVANE_WIRE_VALUE_READER(T, EXTERN, S)                           \
    EXTERN template Result<void> ValueReader<T>::read<S>(const S&, T&); \
    EXTERN template Result<void> read_into<T, S>(const S&, T&);
#define MERIVANE_WIRE_INT_READER(I, EXTERN, S)        \
    MERIVANE_WIRE_VALUE_READER(I, EXTERN, S)          \
    EXTERN template Result<void> detail::read_int<I, S>(const S&, I&, std::string_view);
#define MERIVANE_WIRE_VALUE_READERS(EXTERN, S)                                                  \
    MERIVANE_WIRE_PLAIN_VALUES(MERIVANE_WIRE_VALUE_READER, MERIVANE_WIRE_INT_READER, EXTERN, S) \
    MERIVANE_WIRE_VALUE_READER(std::vector<std::string>, EXTERN, S)                             \
    MERIVANE_WIRE_VALUE_READER(std::optional<std::string>, EXTERN, S)
MERIVANE_WIRE_VALUE_READERS(extern, ValueSource)
MERIVANE_WIRE_VALUE_READERS(extern, TapeSource)

namespace detail {

// Reads any described type by its kind.
template <class T, class S>
Result<void> read_described(const S& s, T& out) {
    if constexpr (RecordType<T>) {
        return read_record(s, out, record_display<T>());
    } else if constexpr (NewtypeType<T>) {
        return read_into(s, out.*(Describe<T>::inner));
    } else if constexpr (UnitRecordType<T>) {
        if (s.kind() == Kind::Null) return {};
        return type_error(s, "unit struct " + std::string(Describe<T>::name));
    } else if constexpr (UnitEnumType<T>) {
        return read_unit_enum(s, out);
    } else {
        static_assert(DataEnumType<T>, "a descriptor declares fields, inner, unit_record or variants");
        constexpr Encoding enc = encoding_of<T>();
        if constexpr (enc.tagging == Tagging::Untagged) return read_untagged(s, out);
        else return read_tagged(s, out);
    }
}

template <class S>
concept EngineSource = std::is_same_v<S, ValueSource> || std::is_same_v<S, TapeSource>;

} // namespace detail

// Described types read from the engine's sources go through their codec (instantiated once);
// other sources instantiate the generic reader where they are used.
template <Described T>
struct ValueReader<T> {
    template <class S>
    static Result<void> read(const S& s, T& out) {
        if constexpr (detail::EngineSource<S>) return Codec<T>::read(s, out);
        else return detail::read_described(s, out);
    }
};

} // namespace merivane::wire
