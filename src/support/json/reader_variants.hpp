/*
 * Reads described enums in four encodings: external, internal, adjacent and untagged. A tagged
 * read finds the variant's index from its name, then uses that index in compile-time tables
 * (EnumShapeOf, EnumReadersOf) to emplace a unit variant or to call the reader of the content,
 * which goes back to the record readers or read_into. The loops are shared through `void*`, so
 * names, kinds and readers must all follow the declared variant order. Content looked at before it
 * is read, or tried against several variants, is read through aside(), and set_aside() then
 * selects slightly different rules. Untagged enums use no table and try their variants in turn.
 */
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "support/json/reader_records.hpp"

// The enum readers, with and without content. Included through support/json/reader.hpp.
namespace merivane::wire::detail {

// ---- enums ----

// The variant named by a string, or by the key of a one-key object whose value is null (an empty
// object as well when set aside), or, when set aside and the enum allows it, by its index. Returns the
// variant's index.
template <class S>
Result<std::size_t> read_variant_name_in(const S& s, const NameTable& names, bool index_when_set_aside) {
    // The caller supplies the place of the failure: the value for a bare string, the key for the
    // object form.
    auto lookup = [&](std::string_view name, auto&& error_at) -> Result<std::size_t> {
        int idx = names.find(name);
        if (idx < 0) return std::unexpected(error_at(msg::unknown_variant(name, names.wire)));
        return static_cast<std::size_t>(idx);
    };
    // True only for JSON text that is read directly. It decides whether a wrong shape is reported
    // at a position in the text or by what was expected of the value.
    const bool text_rules = S::kFromText && !s.set_aside();
    switch (s.kind()) {
    case Kind::String: return lookup(s.str(), [&](std::string m) { return s.at_value(std::move(m)); });
    case Kind::Object: {
        // Values and content set aside are refused here by their length, whether {} or two keys.
        // Under the text rules the length is not asked for: {} fails below at its end, and a
        // second key fails at that key.
        if (!text_rules && s.length() != 1)
            return std::unexpected(s.at_value(msg::invalid_value(msg::found_map, msg::single_key_map)));
        auto entries = s.entries();
        auto e = entries.next();
        if (!e) return std::unexpected(s.at_end(std::string(msg::expected_value)));
        if (e->invalid()) return syntax(e->value);
        auto idx = TRY(lookup(e->key, [&](std::string m) { return e->at_key(std::move(m)); }));
        const auto& content = e->value;
        // A variant without content takes null, and {} as well when set aside. Anything else under
        // the key is refused.
        if (content.kind() != Kind::Null &&
            !(s.set_aside() && content.kind() == Kind::Object && content.length() == 0))
            return type_error(content, msg::expected_unit);
        // Looked at last, so a fault in the first entry is reported before a surplus second one.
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
                // With three variants the indexes 0 to 2 are accepted and 3 is a value failure.
                // The index is returned without a name lookup.
                if (s.u64() >= names.wire.size())
                    return value_error(s, "variant index 0 <= i < " + std::to_string(names.wire.size()));
                return static_cast<std::size_t>(s.u64());
            }
        }
        // A number that may not name a variant is treated like any other wrong kind.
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
    // The `requires` test asks only whether the descriptor has the member; its value plays no
    // part.
    return read_variant_name_in(s, variant_names<E>(), requires { Describe<E>::index_when_set_aside; });
}

// An enum without content is read by one function per source, shared by every such enum: the
// enum's own code is the table of its values in declared order.
struct UnitEnumShape {
    const void* values;  // the enum's values, in declared order
    // Used as the stride through `values`, so it has to be the size of the enum type itself.
    std::size_t size;    // of one value
    bool index_when_set_aside;
};

template <class S>
Result<void> read_unit_enum_in(const S& s, void* out, const UnitEnumShape& shape, const NameTable& names) {
    auto idx = TRY(read_variant_name_in(s, names, shape.index_when_set_aside));
    // Copies one value without knowing its type: with size 4 and index 2, bytes 8 to 11 of the
    // table. The index comes from the name table or from the check against its size, so both
    // tables must have the same length and order.
    std::memcpy(out, static_cast<const char*>(shape.values) + idx * shape.size, shape.size);
    return detail::read_ok();
}

extern template Result<void> read_unit_enum_in<ValueSource>(const ValueSource&, void*, const UnitEnumShape&,
                                                            const NameTable&);
extern template Result<void> read_unit_enum_in<TapeSource>(const TapeSource&, void*, const UnitEnumShape&,
                                                           const NameTable&);

// The values have static storage, so the shape's pointer to them stays valid for the program's
// life.
template <class E>
struct UnitEnumShapeOf {
    static constexpr auto values = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<E, sizeof...(I)>{Describe<E>::variants[I].value...};
    }(std::make_index_sequence<Describe<E>::variants.size()>{});
    static constexpr UnitEnumShape shape{values.data(), sizeof(E), requires { Describe<E>::index_when_set_aside; }};
};

// `out` is written only when a variant was found; after a failure it keeps its old value.
template <class E, class S>
Result<void> read_unit_enum(const S& s, E& out) {
    return read_unit_enum_in(s, &out, UnitEnumShapeOf<E>::shape, variant_names<E>());
}

// Reads a variant's content (not its name) into alternative V::index of `out`.
template <class E, class V, std::size_t I, class S>
Result<void> read_content(const S& c, E& out, const V&, bool struct_variant_must_be_object) {
    // Destroys the alternative that `out` held and starts a new one, so a failed read still leaves
    // `out` switched to this variant.
    auto& alt = as_variant(out).template emplace<V::index>();
    if constexpr (V::kind == VariantKind::Unit) {
        (void)alt;
        return detail::read_ok();
    } else if constexpr (V::kind == VariantKind::Newtype) {
        return read_into(c, alt);
    } else {
        // A record variant is read by key, under the enum's rule for its field names, or by
        // position from an array where the caller allows that.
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

// `kinds` and `units` have `count` entries in declared order. `units` is null wherever the variant
// has content, so the kind must be tested before an entry is called.
struct EnumShape {
    std::size_t count;
    std::string_view name;
    Encoding encoding;
    bool index_when_set_aside;
    const VariantKind* kinds;
    const VariantEmplace* units;
};

// Entries of `content` and `rest` are null for unit variants. `rest` itself is null unless the
// enum is tagged internally.
template <class S>
struct EnumReaders {
    const EnumShape* shape;
    const VariantRead<S>* content;
    const VariantRead<S>* rest;  // internal: the array form, after the tag; otherwise none
};

template <class E, std::size_t I>
using VariantAt = std::remove_cvref_t<decltype(variant_at<E, I>())>;

// `out` must point to a live E, since emplacing destroys the alternative it holds.
template <class E, std::size_t I>
void emplace_unit_variant(void* out) {
    as_variant(*static_cast<E*>(out)).template emplace<VariantAt<E, I>::index>();
}

// The one content reader that passes on the caller's rule about objects; the adjacent and internal
// ones ignore that argument.
template <class E, std::size_t I, class S>
Result<void> read_external_content(const S& c, void* out, bool struct_variant_must_be_object) {
    return read_content<E, VariantAt<E, I>, I>(c, *static_cast<E*>(out), variant_at<E, I>(),
                                               struct_variant_must_be_object);
}

template <class E, std::size_t I, class S>
Result<void> read_adjacent_content(const S& c, void* out, bool) {
    // An enum with `object_content` set refuses the array form of a record variant here, naming
    // the variant in the failure. That is why read_content below is always told that arrays are
    // allowed.
    if constexpr (VariantAt<E, I>::kind == VariantKind::Record && encoding_of<E>().object_content) {
        if (c.kind() != Kind::Object) return type_error(c, variant_display<E, I>());
    }
    return read_content<E, VariantAt<E, I>, I>(c, *static_cast<E*>(out), variant_at<E, I>(), false);
}

template <class E, std::size_t I, class S>
Result<void> read_internal_object(const S& content, void* out, bool) {
    using V = VariantAt<E, I>;
    // `content` is the whole object with the tag still in it, so the tag's key is handed on as the
    // one to skip.
    auto& alt = as_variant(*static_cast<E*>(out)).template emplace<V::index>();
    using Alt = std::remove_cvref_t<decltype(alt)>;
    // The fields lie beside the tag in one object, which only a record can be read from.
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
    // `rest` is the whole array, not a shortened one: the 1 passed below makes the fields start
    // after the tag. For ["Move",3,4] the first field gets 3.
    auto& alt = as_variant(*static_cast<E*>(out)).template emplace<V::index>();
    if constexpr (V::kind == VariantKind::Record)
        return read_record_array(rest, alt, variant_display<E, I>(), 1);
    else
        return read_record_array(rest, alt, record_display<std::remove_cvref_t<decltype(alt)>>(), 1);
}

// Null marks a variant with content; the loops choose by kind, so they do not call it.
template <class E, std::size_t I>
constexpr VariantEmplace unit_at() {
    if constexpr (VariantAt<E, I>::kind == VariantKind::Unit) return &emplace_unit_variant<E, I>;
    else return nullptr;
}

// The encoding is fixed per enum at compile time, so only the reader it needs is instantiated for
// a variant.
template <class E, std::size_t I, class S>
constexpr VariantRead<S> content_reader_at() {
    constexpr Tagging tagging = encoding_of<E>().tagging;
    if constexpr (VariantAt<E, I>::kind == VariantKind::Unit) return nullptr;
    else if constexpr (tagging == Tagging::Internal) return &read_internal_object<E, I, S>;
    else if constexpr (tagging == Tagging::Adjacent) return &read_adjacent_content<E, I, S>;
    else return &read_external_content<E, I, S>;
}

// Fills the table for the array form of internal tagging.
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

// Independent of the source, so an enum's readers for several sources share one shape.
template <class E>
struct EnumShapeOf {
    static constexpr auto kinds = kinds_of<E>(std::make_index_sequence<variant_count<E>()>{});
    static constexpr auto units = units_of<E>(std::make_index_sequence<variant_count<E>()>{});
    static constexpr EnumShape shape{variant_count<E>(), Describe<E>::name, encoding_of<E>(),
                                     requires { Describe<E>::index_when_set_aside; }, kinds.data(), units.data()};
};

// Kept apart from EnumReadersOf so that the array readers are instantiated for internally tagged
// enums only. With other encodings a newtype may hold something that is no record, for which
// read_internal_array would not compile.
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
    // Ties the tables to the shape. Loops receive this one object and index `content`, `rest` and
    // the shape with the same variant number.
    static constexpr EnumReaders<S> readers{&EnumShapeOf<E>::shape, content.data(), rest()};
};

template <class S>
Result<void> read_external_variant(const S& s, void* out, const EnumReaders<S>& r, const NameTable& names) {
    // Two forms are accepted: a bare string for a unit variant, and an object with one key, the
    // variant's name, over its content.
    const EnumShape& shape = *r.shape;
    if (s.kind() == Kind::String) {
        auto idx = TRY(read_variant_name_in(s, names, shape.index_when_set_aside));
        const VariantKind kind = shape.kinds[idx];
        if (kind == VariantKind::Unit) {
            shape.units[idx](out);
            return detail::read_ok();
        }
        // The name is known, but the string carries no content, so the failure says which kind of
        // variant was wanted.
        std::string_view want = kind == VariantKind::Newtype ? "newtype variant" : "struct variant";
        return std::unexpected(s.at_value(msg::invalid_type(msg::found_unit_variant, want)));
    }
    const bool text_rules = S::kFromText && !s.set_aside();
    if (s.kind() != Kind::Object) {
        if (s.kind() != Kind::Invalid && text_rules)
            return std::unexpected(s.at_start(std::string(msg::expected_value)));
        return type_error(s, msg::string_or_map);
    }
    // The same split as in read_variant_name_in: a length test for values and content set aside, a
    // walk through the entries for text.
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
        // {} stands for null only in content set aside.
        if (c.kind() != Kind::Null && !(s.set_aside() && c.kind() == Kind::Object && c.length() == 0))
            return type_error(c, msg::expected_unit);
        shape.units[idx](out);
    } else {
        // The last argument is true only for a source that is not text and not set aside. There
        // {"Move":[1,2]} is refused for a record variant, while text and content set aside may use
        // the array form.
        TRY(r.content[idx](e->value, out, !S::kFromText && !s.set_aside()));
    }
    // Comes after the content has been read, so `out` is already changed when a second key makes
    // the read fail.
    if (auto second = entries.next()) {
        if (second->invalid()) return syntax(second->value);
        return std::unexpected(second->at_key(std::string(msg::expected_value)));
    }
    return detail::read_ok();
}

// An internal tag's value: a string naming a variant; content set aside may also give the index.
template <class S>
Result<std::size_t> read_internal_tag_in(const S& t, const NameTable& names) {
    // Narrower than read_variant_name_in: the one-key object form is not accepted as a tag.
    if (t.kind() == Kind::String) {
        int idx = names.find(t.str());
        if (idx < 0) return std::unexpected(t.at_value(msg::unknown_variant(t.str(), names.wire)));
        return static_cast<std::size_t>(idx);
    }
    // Open to every internally tagged enum when set aside; no descriptor flag is asked for.
    if (t.set_aside() && t.kind() == Kind::UInt) {
        if (t.u64() >= names.wire.size())
            return value_error(t, "variant index 0 <= i < " + std::to_string(names.wire.size()));
        return static_cast<std::size_t>(t.u64());
    }
    return type_error(t, msg::variant_identifier);
}

template <class S>
Result<void> read_internal_variant(const S& s, void* out, const EnumReaders<S>& r, const NameTable& names) {
    // An object is walked twice: once to find the tag and check the other values, then by the
    // variant's reader for the fields. The tag may therefore stand anywhere, as in
    // {"x":1,"type":"Move"} with the tag "type".
    const EnumShape& shape = *r.shape;
    const Encoding& enc = shape.encoding;
    if (s.kind() == Kind::Object) {
        std::optional<std::size_t> idx;
        auto entries = s.entries();
        while (auto e = entries.next()) {
            if (e->invalid()) return syntax(e->value);
            if (same_key(e->key, enc.tag)) {
                // The walk goes on after the tag is found, so a second tag is noticed even behind
                // the fields.
                if (idx) return std::unexpected(e->at_key(msg::duplicate_field(enc.tag)));
                idx = TRY(read_internal_tag_in(e->value, names));
            } else if (e->value.has_invalid()) {
                // Checked here for each value beside the tag, because a unit variant reads none of
                // them and would let malformed JSON pass.
                return syntax(e->value);
            }
        }
        if (!idx) return std::unexpected(s.at_end(msg::missing_field(enc.tag)));
        // The entries have been seen once already, so the fields are read under the set-aside
        // rules.
        const S content = s.aside();
        // Other keys beside the tag of a unit variant are ignored, whatever their values.
        if (shape.kinds[*idx] == VariantKind::Unit) {
            shape.units[*idx](out);
            return detail::read_ok();
        }
        return r.content[*idx](content, out, false);
    }
    if (s.kind() == Kind::Array) {
        auto elements = s.elements();
        auto first = elements.next();
        // In the array form the tag has to be the first element.
        if (!first) return std::unexpected(s.at_end(msg::missing_field(enc.tag)));
        auto idx = TRY(read_internal_tag_in(*first, names));
        const S rest = s.aside();
        if (shape.kinds[idx] == VariantKind::Unit) {
            shape.units[idx](out);
            // A unit variant takes nothing after its tag. The reported length leaves the tag out:
            // ["Stop",5] gives 1 where 0 was expected.
            if (auto extra = elements.next()) {
                if (extra->kind() == Kind::Invalid) return syntax(*extra);
                return std::unexpected(s.at_end(msg::invalid_length(s.length() - 1, msg::elements_in_sequence(0))));
            }
            return detail::read_ok();
        }
        // The tag is still the first element of `rest`; the reader skips it.
        return r.rest[idx](rest, out, false);
    }
    return type_error(s, "internally tagged enum " + std::string(shape.name));
}

template <class S>
Result<void> read_adjacent_variant(const S& s, void* out, const EnumReaders<S>& r, const NameTable& names) {
    // The tag and the content are two keys of one object, in either order, or the two elements of
    // an array.
    const EnumShape& shape = *r.shape;
    const Encoding& enc = shape.encoding;
    auto display = [&] { return "adjacently tagged enum " + std::string(shape.name); };
    // Shared by both forms. Content given for a unit variant must be null; {} does not stand in
    // for it here, even when set aside.
    auto read_payload = [&](std::size_t idx, const S& c) -> Result<void> {
        if (shape.kinds[idx] == VariantKind::Unit) {
            if (c.kind() != Kind::Null)
                return type_error(c, "unit variant " + std::string(shape.name) + "::" + names.declared[idx]);
            shape.units[idx](out);
            return detail::read_ok();
        }
        return r.content[idx](c, out, false);
    };
    if (s.kind() == Kind::Object) {
        // `idx` is set once the tag is read, and `pending` holds content that came before it.
        // `content_seen` is separate because content that follows the tag is read at once and
        // never becomes pending.
        std::optional<std::size_t> idx;
        std::optional<S> pending;
        bool content_seen = false;
        auto entries = s.entries();
        while (auto e = entries.next()) {
            if (e->invalid()) return syntax(e->value);
            if (same_key(e->key, enc.tag)) {
                if (idx) return std::unexpected(e->at_key(msg::duplicate_field(enc.tag)));
                idx = TRY(read_variant_name_in(e->value, names, shape.index_when_set_aside));
                // Content that waited is read as soon as the tag names its variant, so its failure
                // is reported before those of later keys.
                if (pending) TRY(read_payload(*idx, pending->aside()));
            } else if (same_key(e->key, enc.content)) {
                // Catches a repeat in both orders, whether the first content was read or is still
                // waiting.
                if (content_seen) return std::unexpected(e->at_key(msg::duplicate_field(enc.content)));
                content_seen = true;
                if (idx) {
                    TRY(read_payload(*idx, e->value));
                } else {
                    // Malformed content is reported now; otherwise a failure at the tag or at a
                    // later key could come first.
                    if (e->value.has_invalid()) return syntax(e->value);
                    pending = e->value;
                }
            } else if (enc.closed) {
                // A closed enum refuses any key but the two, and the message names both. An open
                // one ignores the key after checking that its value is well formed.
                return std::unexpected(e->at_key(msg::invalid_value(
                    msg::found_string(e->key), "\"" + std::string(enc.tag) + "\" or \"" + std::string(enc.content) + "\"")));
            } else if (e->value.has_invalid()) {
                return syntax(e->value);
            }
        }
        if (!idx) return std::unexpected(s.at_end(msg::missing_field(enc.tag)));
        if (!content_seen) {
            // Content may be missing for a unit variant only; for the others even null has to be
            // written out.
            if (shape.kinds[*idx] != VariantKind::Unit) return std::unexpected(s.at_end(msg::missing_field(enc.content)));
            shape.units[*idx](out);
        }
        return detail::read_ok();
    }
    if (s.kind() == Kind::Array) {
        auto elements = s.elements();
        auto tag = elements.next();
        if (!tag) return std::unexpected(s.at_end(msg::invalid_length(0, display())));
        // Unlike in the object form, the tag must be a string: neither an index nor a one-key
        // object will do.
        if (tag->kind() != Kind::String) return type_error(*tag, msg::variant_identifier);
        int idx = names.find(tag->str());
        if (idx < 0) return std::unexpected(tag->at_value(msg::unknown_variant(tag->str(), names.wire)));
        auto content = elements.next();
        // Both elements are needed even for a unit variant: ["Stop"] fails with length 1, while
        // ["Stop",null] is read.
        if (!content) return std::unexpected(s.at_end(msg::invalid_length(1, display())));
        if (content->kind() == Kind::Invalid) return syntax(*content);
        TRY(read_payload(static_cast<std::size_t>(idx), *content));
        // By now the content has been read, so a failure here leaves `out` changed.
        if (auto extra = elements.next()) {
            if (extra->kind() == Kind::Invalid) return syntax(*extra);
            if constexpr (S::kFromText) {
                if (!s.set_aside()) return std::unexpected(extra->at_start(std::string(msg::trailing_characters)));
            }
            // The length counts the tag, so three elements are reported as 3 where 2 were
            // expected.
            if (s.set_aside()) return std::unexpected(s.at_end(msg::invalid_length(s.length(), msg::elements_in_sequence(2))));
            return std::unexpected(s.at_end(msg::invalid_length(s.length(), msg::fewer_elements)));
        }
        return detail::read_ok();
    }
    return type_error(s, display());
}

// The engine's sources run the enum loops compiled once, in reader.cpp.
#define MERIVANE_WIRE_ENUM_LOOPS(EXTERN, S)                                                                         \
    EXTERN template Result<std::size_t> read_internal_tag_in<S>(const S&, const NameTable&);                     \
    EXTERN template Result<void> read_external_variant<S>(const S&, void*, const EnumReaders<S>&, const NameTable&); \
    EXTERN template Result<void> read_internal_variant<S>(const S&, void*, const EnumReaders<S>&, const NameTable&); \
    EXTERN template Result<void> read_adjacent_variant<S>(const S&, void*, const EnumReaders<S>&, const NameTable&);
// The per-variant readers are not listed: they depend on the enum and are instantiated where its
// tables are used.
MERIVANE_WIRE_ENUM_LOOPS(extern, ValueSource)
MERIVANE_WIRE_ENUM_LOOPS(extern, TapeSource)

template <class E, class S>
Result<void> read_tagged(const S& s, E& out) {
    constexpr Tagging tagging = encoding_of<E>().tagging;
    // Refers to a table with static storage, so nothing is built for a read.
    const EnumReaders<S>& r = EnumReadersOf<E, S>::readers;
    if constexpr (tagging == Tagging::External) return read_external_variant(s, &out, r, variant_names<E>());
    else if constexpr (tagging == Tagging::Internal) return read_internal_variant(s, &out, r, variant_names<E>());
    else return read_adjacent_variant(s, &out, r, variant_names<E>());
}

// Whether a newtype payload of type A can be read from a value of kind `k`: an untagged
// candidate that cannot is passed over without building the error its reading would give.
template <class A>
constexpr bool payload_may_be(Kind k) {
    // Looks at the kind only, not the range: 300 passes for a std::uint8_t and is refused later by
    // its reader. Types not listed here always go on to a real attempt.
    if constexpr (std::is_same_v<A, std::string>) return k == Kind::String;
    else if constexpr (std::is_same_v<A, bool>) return k == Kind::Bool;
    else if constexpr (std::is_floating_point_v<A>) return k == Kind::UInt || k == Kind::Int || k == Kind::Float;
    else if constexpr (std::is_integral_v<A>) return k == Kind::UInt || k == Kind::Int;
    else return true;
}

template <class E, class S>
Result<void> read_untagged(const S& s, E& out) {
    // Must come first. The failures of single candidates are thrown away, so malformed JSON would
    // otherwise be reported as a mismatch.
    if (s.has_invalid()) return syntax(s);
    // Every candidate reads this same value, and a failed attempt leaves it as it was for the next
    // one.
    const S c = s.aside();
    bool matched = false;
    // The fold over || stops at the first variant that reads, so declared order decides. With a
    // std::uint64_t payload before a double, 3 becomes the first variant and 2.5 the second.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(([&] {
                    using V = std::remove_cvref_t<decltype(variant_at<E, I>())>;
                    // Each attempt gets its own value, so what a failed one has partly read never
                    // reaches `out` or the next attempt.
                    E candidate{};
                    Result<void> r;
                    if constexpr (V::kind == VariantKind::Unit) {
                        // A unit variant matches null and nothing else.
                        if (c.kind() != Kind::Null) return false;
                        as_variant(candidate).template emplace<V::index>();
                    } else {
                        if constexpr (V::kind == VariantKind::Newtype) {
                            using A = std::remove_cvref_t<decltype(std::get<V::index>(as_variant(candidate)))>;
                            if (!payload_may_be<A>(c.kind())) return false;
                        }
                        r = read_content<E, V, I>(c, candidate, variant_at<E, I>(), false);
                        // The reason for the failure is dropped, since a later variant may still
                        // match.
                        if (!r) return false;
                    }
                    // The only place where `out` changes; when no variant matches it keeps its old
                    // value.
                    out = std::move(candidate);
                    matched = true;
                    return true;
                }()) ||
               ...);
    }(std::make_index_sequence<variant_count<E>()>{});
    // Names the enum as a whole, because no single variant's failure would explain the mismatch.
    if (!matched) return std::unexpected(s.at_end(msg::untagged_mismatch(Describe<E>::name)));
    return detail::read_ok();
}

} // namespace merivane::wire::detail
