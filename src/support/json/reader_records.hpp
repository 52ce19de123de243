/*
 * Reads a described record from an object, by key, or from an array, by position. Compile-time
 * tables per record type (RecordShapeOf, RecordReadersOf) hold each field's presence, default and
 * reader, and the shared loops work on a `void*` with those tables. The name table, the shape and
 * the readers must share one field order, since an index found in one is used in the others. A
 * failure returns at once and leaves the fields read before it in the record.
 */
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/json/reader_core.hpp"

// The record readers. Included through support/json/reader.hpp.
namespace merivane::wire::detail {

// ---- records ----
//
// A record is read by one loop per source, shared by every record: the record's own code is a
// table of its fields (presence, default) and one small reader per field and source, which the
// object and the array form both call.

template <Presence P, class M, class S>
Result<void> read_field_value(const S& v, M& m) {
    // With Presence::Optional null empties the member. With PresentValue null is not taken as
    // empty but goes to the inner reader, so an optional text refuses it. An optional with another
    // presence falls to the last branch, where the reader of std::optional accepts null again.
    if constexpr (is_optional<M>::value && (P == Presence::Optional || P == Presence::PresentValue)) {
        if (P == Presence::Optional && v.kind() == Kind::Null) {
            m.reset();
            return detail::read_ok();
        }
        auto& inner = m.emplace();
        return read_into(v, inner);
    } else if constexpr (is_patch<M>::value) {
        // A patch member tells three cases apart: null gives M::clear(), a value gives State::Set,
        // and a key that is missing never gets here, so the member keeps its state unless the
        // field has a default.
        if (v.kind() == Kind::Null) {
            m = M::clear();
            return detail::read_ok();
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

// `presence` and `defaults` point to `count` entries in declared field order; a null entry in
// `defaults` means that the field has no default function.
struct RecordShape {
    std::size_t count;
    bool closed;     // unknown keys refused
    bool defaulted;  // every field may be missing
    const Presence* presence;
    const FieldDefault* defaults;
};

// `fields` has shape->count entries in the same order as the shape's tables.
template <class S>
struct RecordReaders {
    const RecordShape* shape;
    const FieldRead<S>* fields;
};

// Restores the type that the shared loops erased; `record` must point to the T for which the table
// was made.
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

// The null result tells the loops to leave a missing field as it is; apply_member_default is then
// not instantiated for it.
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

// The arrays have static storage and the shape points into them, so a RecordShape can be passed by
// address anywhere. They come before the shape because its initialiser uses them.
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

// Used for the array form only, and stricter than the object form: an Optional field may be
// missing as a key but not as an element. With three fields, the last of them Optional, [1,2]
// fails with length 2, while an object without the third key is read.
inline bool may_be_left_out(Presence p) { return p != Presence::Required && p != Presence::Optional; }

// Which fields an object gave: on the stack for the usual records.
class FilledFields {
public:
    // Records of up to 64 fields use the inline array; from 65 on the flags are on the heap. Both
    // start out false.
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
    // Entries are read in the order the source gives them, and each key's index picks the field's
    // reader.
    const RecordShape& shape = *r.shape;
    FilledFields filled(shape.count);
    auto entries = s.entries();
    while (auto e = entries.next()) {
        if (e->invalid()) return syntax(e->value);
        // The skipped key is the tag of an internally tagged enum. It is passed over before the
        // lookup, so a closed record does not refuse it as unknown; the enum's loop has already
        // read it.
        if (!skip_key.empty() && same_key(e->key, skip_key)) continue;
        int idx = names.find(e->key);
        if (idx < 0) {
            if (shape.closed) return std::unexpected(e->at_key(msg::unknown_field(e->key, names.wire)));
            // No reader visits an ignored value, so malformed JSON inside it has to be looked for
            // here.
            if (e->value.has_invalid()) return syntax(e->value);
            continue;
        }
        const auto i = static_cast<std::size_t>(idx);
        // Tested before the second value is read, so a repeated key does not overwrite the first
        // value.
        if (filled[i]) return std::unexpected(e->at_key(msg::duplicate_field(names.wire[i])));
        filled[i] = true;
        TRY(r.fields[i](e->value, out));
    }
    // Handles the fields that had no key. Only a Required one fails, and not even that in a
    // defaulted record. A field without a default function keeps what `out` held before the read.
    for (std::size_t i = 0; i < shape.count; ++i) {
        if (filled[i]) continue;
        if (shape.presence[i] == Presence::Required && !shape.defaulted)
            return std::unexpected(s.at_end(msg::missing_field(names.wire[i])));
        if (shape.defaults[i]) shape.defaults[i](out);
    }
    return detail::read_ok();
}

template <class S>
Result<void> read_array_fields(const S& s, void* out, const RecordReaders<S>& r, const std::string& display,
                               std::size_t skip) {
    // Elements match fields by position. `skip` leaves out leading elements, such as an enum's
    // tag, and does not count towards the fields.
    const RecordShape& shape = *r.shape;
    const std::size_t n = shape.count;
    auto elements = s.elements(skip);
    for (std::size_t i = 0; i < n; ++i) {
        auto e = elements.next();
        if (!e) {
            // Elements have run out. The loop goes on through the remaining fields, so each gets
            // its default, and stops at the first that may not be left out.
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
        // Text read directly reports the surplus element at its start. Other sources, and content
        // set aside, report the length instead.
        if constexpr (S::kFromText) {
            if (!s.set_aside()) return std::unexpected(extra->at_start(std::string(msg::trailing_characters)));
        }
        // Counts without the skipped elements: a tag and three values against a record of two
        // fields give length 3.
        std::size_t length = s.length() - skip;
        if (s.set_aside()) return std::unexpected(s.at_end(msg::invalid_length(length, msg::elements_in_sequence(n))));
        return std::unexpected(s.at_end(msg::invalid_length(length, msg::fewer_elements)));
    }
    return detail::read_ok();
}

// A record in either form; anything else is refused naming `display`.
template <class S>
Result<void> read_record_fields(const S& s, void* out, const RecordReaders<S>& r, const std::string& display,
                                const NameTable& names) {
    switch (s.kind()) {
    // The empty skip key means that no key is passed over.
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
// Without these, each including file would instantiate the loops for itself.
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
    // The type's tables are bound here; past this call the loop is the same for every record.
    return read_object_fields(s, &out, RecordReadersOf<T, S>::readers, skip_key, names);
}

// Takes no name table for the lookup, since only positions matter; `display` is for the failure
// texts.
template <class T, class S>
Result<void> read_record_array(const S& s, T& out, const std::string& display, std::size_t skip = 0) {
    return read_array_fields(s, &out, RecordReadersOf<T, S>::readers, display, skip);
}

template <class T, class S>
Result<void> read_record(const S& s, T& out, const std::string& display) {
    return read_record_fields(s, &out, RecordReadersOf<T, S>::readers, display, field_names<T>());
}

} // namespace merivane::wire::detail
