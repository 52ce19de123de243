#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "support/json/tape.hpp"
#include "support/json/usize.hpp"

// The declarations that describe a record or an enum once, next to its type. The generic reader,
// writer and type description in wire.hpp work from them; see there for an example.
namespace merivane::wire {

template <class T>
struct Describe;  // specialised once per record and enum, through MERIVANE_DESCRIBE

// The reader, writer and description of a described type over the engine's own sources and
// sinks, instantiated once (see MERIVANE_WIRE_INSTANTIATE in codec_instances.hpp).
template <class T>
struct Codec;

// A type's name as spelled in its descriptor; `last()` drops namespace qualifiers.
template <std::size_t N>
struct Spelling {
    char text[N]{};
    consteval Spelling(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
    constexpr std::string_view last() const {
        std::string_view v = view();
        auto at = v.rfind("::");
        return at == std::string_view::npos ? v : v.substr(at + 2);
    }
};

// How declared names become wire names. Field names are declared in snake_case, variant names in
// PascalCase; None keeps the declared spelling.
enum class Rename : std::uint8_t { None, CamelCase, SnakeCase, KebabCase, LowerCase };

std::string apply_rename(std::string_view declared, Rename rule, bool is_variant);

// The module and rename rule that the descriptors of one file take unless they state their own,
// keyed by the file's name as __FILE__ spells it (relative to the source root). A file without
// them leaves both to each descriptor.
template <Spelling File>
struct FileDefaults {};

constexpr Rename default_rule(Rename rule = Rename::None) { return rule; }

// States the defaults of the descriptors below it in the same file, once, inside namespace
// merivane::wire and before the file's first descriptor:
//
//   MERIVANE_DESCRIBE_DEFAULTS("plugins::auth::types", Rename::CamelCase);
//   MERIVANE_DESCRIBE_DEFAULTS("types::disk");   // rename rule None
#define MERIVANE_DESCRIBE_DEFAULTS(module_path, ...)                                       \
    template <>                                                                            \
    struct FileDefaults<__FILE__> {                                                        \
        static constexpr std::string_view module = module_path;                            \
        static constexpr Rename rename = ::merivane::wire::default_rule(__VA_ARGS__);      \
    }

// The base of every descriptor: the name, and `T` (or `E`) for the described type, so fields say
// `&T::member` and variants `E::Value`; its file's defaults, which its own `module` and `rename`
// hide. `line` is where the descriptor stands, for the type catalogue's declaration location.
template <class Type, Spelling S, bool Qualified, int Line = 0, Spelling File = "">
struct Descriptor : FileDefaults<File> {
    using T = Type;
    using E = Type;
    static constexpr std::string_view name = Qualified ? S.last() : S.view();
    static constexpr int line = Line;
};

// The name alone, for descriptors of class templates (partial specialisations).
template <Spelling S, int Line = 0>
struct Named {
    static constexpr std::string_view name = S.view();
    static constexpr int line = Line;
};

// Every descriptor has the module that declares its type, as a path under src/ joined by "::"
// (checked at compile time where the codec is instantiated): its file's default
// (MERIVANE_DESCRIBE_DEFAULTS), or a line of its own where it differs:
//
//   static constexpr std::string_view module = "types::disk";
//
// Its rename rule comes the same way: its own `rename` (`Rename::None` included) hides the file's.
// The catalogue identity is "merivane_lib::" + module + "::" + name, and the declaration file
// "src/" + module with "/" for "::".
template <class T>
concept HasModule = requires { { Describe<T>::module } -> std::convertible_to<std::string_view>; };

// A generic parameter, standing in the generic form of a class template's descriptor:
//
//   static constexpr std::array<std::string_view, 2> generics{"T", "E"};
//   using generic_form = types::JsonResult<wire::Generic<"T">, wire::Generic<"E">>;
//   using arguments = std::tuple<T, E>;   // this instance's arguments, in `generics` order
template <Spelling S>
struct Generic {
    bool operator==(const Generic&) const = default;
};

// Declares the descriptor of `Type`, named after the type (qualifiers dropped), and declares its
// codec instantiated elsewhere (MERIVANE_WIRE_INSTANTIATE in the .cpp beside the header):
//
//   MERIVANE_DESCRIBE(types::Point) {
//       static constexpr auto fields = wire::fields(required("x", &T::x), required("y", &T::y));
//   };
//
// Use it inside namespace merivane::wire. Module and rename rule: its own, else its file's defaults.
#define MERIVANE_DESCRIBE(...)                                     \
    extern template struct ::merivane::wire::Codec<__VA_ARGS__>;   \
    template <>                                                    \
    struct Describe<__VA_ARGS__> : ::merivane::wire::Descriptor<__VA_ARGS__, #__VA_ARGS__, true, __LINE__, __FILE__>

// The same for a type whose wire name differs from its C++ name.
#define MERIVANE_DESCRIBE_AS(Type, wire_name)               \
    extern template struct ::merivane::wire::Codec<Type>;   \
    template <>                                             \
    struct Describe<Type> : ::merivane::wire::Descriptor<Type, wire_name, false, __LINE__, __FILE__>

// ---- light lists ----
// A fixed list of descriptor entries of different types, with index access: an aggregate of
// one base per entry, far cheaper to compile than std::tuple.
template <std::size_t I, class V>
struct ListItem {
    V value;
};
template <class Seq, class... Vs>
struct ListItems;
template <std::size_t... I, class... Vs>
struct ListItems<std::index_sequence<I...>, Vs...> : ListItem<I, Vs>... {};

template <class... Vs>
struct List : ListItems<std::index_sequence_for<Vs...>, Vs...> {
    static constexpr std::size_t size = sizeof...(Vs);
};

template <std::size_t I, class V>
constexpr const V& item(const ListItem<I, V>& entry) {
    return entry.value;
}

template <class... Vs, std::size_t... I>
constexpr List<Vs...> make_list(std::index_sequence<I...>, const Vs&... vs) {
    return List<Vs...>{{ListItem<I, Vs>{vs}...}};
}

// Presence of a field in the object form; the array form is noted beside each.
enum class Presence : std::uint8_t {
    Required,      // absent: missing field; null goes to the value's reader (an optional member reads it as none)
    Optional,      // absent or null: none (member is std::optional); in an array the element must be there
    Defaulted,     // absent: the default; a present value is read by its type; may be left off the end of an array
    PresentValue,  // absent: none; null refused (member is std::optional); may be left off the end of an array
    ThreeState,    // absent: unchanged; null: clear; value: set (member is Patch); may be left off the end of an array
};

// A field that tells "leave as is" from "clear" from "set to".
template <class U>
struct Patch {
    enum class State : std::uint8_t { Unchanged, Clear, Set };
    State state = State::Unchanged;
    U value{};

    static Patch unchanged() { return {}; }
    static Patch clear() { return {State::Clear, U{}}; }
    static Patch set(U v) { return {State::Set, std::move(v)}; }
    bool is_unchanged() const { return state == State::Unchanged; }
    bool is_clear() const { return state == State::Clear; }
    bool is_set() const { return state == State::Set; }
    bool operator==(const Patch&) const = default;
};


// A field's type as the pages' bindings see it when it is given by hand instead of derived from
// the member: their plain number or their any value, bare or nullable. Reading and writing still
// follow the member's type.
struct PageType {
    enum class Target : std::uint8_t { Number, Any };
    Target target = Target::Any;
    bool nullable = false;
    constexpr PageType or_null() const { return {target, true}; }
};
inline constexpr PageType page_number{PageType::Target::Number};
inline constexpr PageType page_any{PageType::Target::Any};

template <class T, class M>
struct Field {
    using record_type = T;
    using member_type = M;

    std::string_view name;  // declared name (the catalogue's; the wire key unless renamed)
    M T::*member;
    Presence presence = Presence::Required;
    bool omit_when_empty = false;
    std::string_view wire{};  // the field's own wire key, over any rename rule; empty: none
    std::string_view doc_text{};
    M (*default_value)() = nullptr;
    std::array<std::string_view, 2> aliases{};
    bool overridden = false;  // the catalogue shows the type given by hand (see type_override)
    bool own_reader = false;  // read by a reader of its own, not its type's
    std::optional<PageType> page{};  // the hand-given type, when it is one of the bindings' own

    // Documentation for the type catalogue.
    constexpr Field doc(std::string_view text) const { auto f = *this; f.doc_text = text; return f; }
    // The writer leaves the key out when the value is empty (none, unchanged).
    constexpr Field omitted_when_empty() const { auto f = *this; f.omit_when_empty = true; return f; }
    // A further accepted spelling of the key when reading.
    constexpr Field alias(std::string_view spelling) const {
        auto f = *this;
        for (auto& a : f.aliases)
            if (a.empty()) {
                a = spelling;
                break;
            }
        return f;
    }
    // `name` is the wire key as written, whatever the record's rename rule.
    constexpr Field wire_key() const { auto f = *this; f.wire = f.name; return f; }
    // The field is read and written under `key`, whatever the rename rule; the catalogue keeps
    // the declared name and shows `key` as the field's own wire name.
    constexpr Field wire_name(std::string_view key) const { auto f = *this; f.wire = key; return f; }
    // The catalogue describes the field by hand: an optional member as its inner type (the key may
    // be left out), a Patch as the nullable inner type. With defaulted reading and omitted_when_empty
    // this makes the field optional in the catalogue.
    constexpr Field type_override() const { auto f = *this; f.overridden = true; return f; }
    // Marks a field whose reading is the field's own, not its type's.
    constexpr Field custom_reader() const { auto f = *this; f.own_reader = true; return f; }
    // The catalogue shows the bindings' own number or any value, given by hand (a type override):
    //   optional("ratio", &T::ratio).shown_as(page_number.or_null())
    // The optional flag follows the same rule as type_override().
    constexpr Field shown_as(PageType type) const {
        auto f = *this;
        f.page = type;
        f.overridden = true;
        return f;
    }
};

template <class T>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};
template <class T>
struct is_patch : std::false_type {};
template <class U>
struct is_patch<Patch<U>> : std::true_type {};

template <class T, class M>
constexpr Field<T, M> required(std::string_view name, M T::*member) {
    return {name, member, Presence::Required};
}
template <class T, class M>
    requires is_optional<M>::value
constexpr Field<T, M> optional(std::string_view name, M T::*member) {
    return {name, member, Presence::Optional};
}
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view name, M T::*member, M (*value)() = nullptr) {
    return {name, member, Presence::Defaulted, false, {}, {}, value};
}
template <class T, class M>
    requires is_optional<M>::value
constexpr Field<T, M> present(std::string_view name, M T::*member) {
    return {name, member, Presence::PresentValue};
}
template <class T, class M>
    requires is_patch<M>::value
constexpr Field<T, M> three_state(std::string_view name, M T::*member) {
    return {name, member, Presence::ThreeState};
}

// A record's fields in declared order.
template <class... Fs>
constexpr List<Fs...> fields(const Fs&... fs) {
    return make_list(std::index_sequence_for<Fs...>{}, fs...);
}

// A variant of an enum declared as `enum class`.
template <class E>
struct UnitVariant {
    std::string_view name;  // declared name (PascalCase)
    E value;
    std::string_view wire{};  // explicit wire name, overriding the rename rule
    std::string_view doc_text{};
    constexpr UnitVariant doc(std::string_view text) const { auto v = *this; v.doc_text = text; return v; }
    constexpr UnitVariant wire_name(std::string_view w) const { auto v = *this; v.wire = w; return v; }
};
template <class E>
    requires std::is_enum_v<E>
constexpr UnitVariant<E> unit(std::string_view name, E value) {
    return {name, value};
}

// Variants of an enum with content, declared as a type derived from std::variant; I is the
// alternative's index.
enum class VariantKind : std::uint8_t { Unit, Newtype, Record };

template <std::size_t I, VariantKind K>
struct DataVariant {
    static constexpr std::size_t index = I;
    static constexpr VariantKind kind = K;
    std::string_view name;  // declared name (PascalCase)
    std::string_view wire{};
    std::string_view doc_text{};
    constexpr DataVariant doc(std::string_view text) const { auto v = *this; v.doc_text = text; return v; }
    constexpr DataVariant wire_name(std::string_view w) const { auto v = *this; v.wire = w; return v; }
};
// Alternative I carries nothing (an empty struct or std::monostate).
template <std::size_t I>
constexpr DataVariant<I, VariantKind::Unit> unit_variant(std::string_view name) { return {name}; }
// Alternative I is the content, read and written by its own type.
template <std::size_t I>
constexpr DataVariant<I, VariantKind::Newtype> newtype_variant(std::string_view name) { return {name}; }
// Alternative I is a record whose fields are the variant's fields ("struct variant E::Name").
template <std::size_t I>
constexpr DataVariant<I, VariantKind::Record> record_variant(std::string_view name) { return {name}; }

// An enum's variants in declared order: unit variants of an `enum class`, or the variants of an
// enum with content.
template <class E, class... More>
constexpr std::array<UnitVariant<E>, 1 + sizeof...(More)> variants(const UnitVariant<E>& first, const More&... more) {
    return {first, more...};
}
template <std::size_t... I, VariantKind... K>
constexpr List<DataVariant<I, K>...> variants(const DataVariant<I, K>&... vs) {
    return make_list(std::index_sequence_for<DataVariant<I, K>...>{}, vs...);
}

// Enum encodings.
enum class Tagging : std::uint8_t { External, Internal, Adjacent, Untagged };
struct Encoding {
    Tagging tagging = Tagging::External;
    std::string_view tag{};
    std::string_view content{};
    bool closed = false;  // adjacent: refuse keys other than the tag and the content
    // adjacent: a record variant's content is an object only; any other value, an array
    // included, is refused as "struct variant E::Name"
    bool object_content = false;

    constexpr Encoding content_as_object() const {
        auto e = *this;
        e.object_content = true;
        return e;
    }
};
constexpr Encoding external() { return {}; }
constexpr Encoding internally_tagged(std::string_view tag) { return {Tagging::Internal, tag}; }
constexpr Encoding adjacently_tagged(std::string_view tag, std::string_view content, bool closed = false) {
    return {Tagging::Adjacent, tag, content, closed};
}
constexpr Encoding untagged() { return {Tagging::Untagged}; }

// ---- Traits over descriptors ----

template <class T>
concept Described = requires { Describe<T>::name; };
template <class T>
concept RecordType = Described<T> && requires { Describe<T>::fields; };
template <class T>
concept NewtypeType = Described<T> && requires { Describe<T>::inner; };
template <class T>
concept UnitRecordType = Described<T> && requires { Describe<T>::unit_record; };
template <class T>
concept UnitEnumType = Described<T> && std::is_enum_v<T> && requires { Describe<T>::variants; };
template <class T>
concept DataEnumType = Described<T> && !std::is_enum_v<T> && requires { Describe<T>::variants; };

template <class T>
constexpr Rename rename_of() {
    if constexpr (requires { Describe<T>::rename; }) return Describe<T>::rename;
    else return Rename::None;
}
// An enum-wide rule for the field names inside every variant with named fields. A variant whose
// record declares a rule of its own keeps that rule, which the catalogue shows on the variant.
template <class T>
constexpr Rename rename_fields_of() {
    if constexpr (requires { Describe<T>::rename_fields; }) return Describe<T>::rename_fields;
    else return Rename::None;
}
template <class T>
constexpr bool closed_of() {
    if constexpr (requires { Describe<T>::closed; }) return Describe<T>::closed;
    else return false;
}
template <class T>
constexpr bool record_defaulted_of() {
    if constexpr (requires { Describe<T>::defaulted; }) return Describe<T>::defaulted;
    else return false;
}
template <class T>
constexpr Encoding encoding_of() {
    if constexpr (requires { Describe<T>::encoding; }) return Describe<T>::encoding;
    else return Encoding{};
}
template <class T>
constexpr std::string_view doc_of() {
    if constexpr (requires { Describe<T>::doc; }) return Describe<T>::doc;
    else return {};
}

template <class T>
constexpr std::size_t field_count() {
    return std::remove_cvref_t<decltype(Describe<T>::fields)>::size;
}

template <class E>
constexpr std::size_t variant_count() {
    if constexpr (std::is_enum_v<E>) return Describe<E>::variants.size();
    else return std::remove_cvref_t<decltype(Describe<E>::variants)>::size;
}

template <class T, std::size_t I>
constexpr const auto& field_at() {
    return item<I>(Describe<T>::fields);
}
template <class E, std::size_t I>
constexpr const auto& variant_at() {
    return item<I>(Describe<E>::variants);
}

// Wire names of a record's keys or an enum's variants, computed once from the descriptor.
struct NameTable {
    std::vector<std::string> wire;        // in declared order
    std::vector<std::string> declared;    // declared names (variants: for "E::Name" texts)
    std::vector<std::vector<std::string>> accepted;  // wire name plus aliases
    // The index of the first entry accepting `key`, or -1: a scan of a few names, a binary search
    // of more.
    int find(std::string_view key) const {
        if (index.size() > kScanned) return find_sorted(key);
        for (const Accepted& a : index) {
            if (a.size < key.size()) continue;
            if (a.size > key.size()) break;
            if (key_bytes_order(a.text(pool), key) == 0) return static_cast<int>(a.entry);
        }
        return -1;
    }
    // The binary search of `find`, apart from the scan so that a scan needs few registers.
    [[gnu::noinline]] int find_sorted(std::string_view key) const {
        std::size_t low = 0, high = index.size();
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (index[mid].before(key, pool)) low = mid + 1;
            else high = mid;
        }
        if (low < index.size() && same_key(index[low].text(pool), key))
            return static_cast<int>(index[low].entry);
        return -1;
    }

    // Every accepted name, its text in `pool`, ordered by length, then bytes, then entry: the
    // first that matches a name is of the first entry accepting it (`index_names` builds it).
    static constexpr std::size_t kScanned = 16;
    struct Accepted {
        std::uint32_t offset;
        std::uint32_t size;
        std::uint32_t entry;
        std::string_view text(const std::string& in) const { return std::string_view(in.data() + offset, size); }
        [[gnu::always_inline]] bool before(std::string_view key, const std::string& in) const {
            if (size != key.size()) return size < key.size();
            return key_bytes_order(text(in), key) < 0;
        }
    };
    std::string pool;
    std::vector<Accepted> index;
};
// Builds `pool` and `index` from `accepted`.
void index_names(NameTable& table);

// A key or variant name as declared: built into a NameTable by build_names (descriptor.cpp).
struct KeySpelling {
    std::string_view name;
    std::string_view wire{};
    std::array<std::string_view, 2> aliases{};
};
// Wire name: `wire` if given, else `name` under `rule`; accepted: the wire name, then the aliases.
NameTable build_names(std::span<const KeySpelling> keys, Rename rule, bool is_variant);

template <class T, std::size_t... I>
constexpr std::array<KeySpelling, sizeof...(I)> field_spellings(std::index_sequence<I...>) {
    return {KeySpelling{field_at<T, I>().name, field_at<T, I>().wire, field_at<T, I>().aliases}...};
}
template <class T, std::size_t... I>
constexpr std::array<KeySpelling, sizeof...(I)> variant_spellings(std::index_sequence<I...>) {
    if constexpr (std::is_enum_v<T>)
        return {KeySpelling{Describe<T>::variants[I].name, Describe<T>::variants[I].wire}...};
    else
        return {KeySpelling{variant_at<T, I>().name, variant_at<T, I>().wire}...};
}
template <class T>
struct SpellingsOf {
    static constexpr auto fields = field_spellings<T>(std::make_index_sequence<field_count<T>()>{});
};
template <class T>
struct VariantSpellingsOf {
    static constexpr auto variants = variant_spellings<T>(std::make_index_sequence<variant_count<T>()>{});
};

// A NameTable built on its first use from constant spellings, then kept for the program's life:
// one variable per record or enum, and one builder shared by all (descriptor.cpp). Any thread.
struct NameSlot {
    std::span<const KeySpelling> keys;
    Rename rule;
    bool is_variant;
    mutable std::atomic<const NameTable*> table{nullptr};
    mutable std::once_flag built;
};
const NameTable& build_slot(const NameSlot& slot);

inline const NameTable& names_in(const NameSlot& slot) {
    if (const NameTable* t = slot.table.load(std::memory_order_acquire)) return *t;
    return build_slot(slot);
}

template <class T, Rename Fallback>
inline constinit NameSlot field_name_slot{SpellingsOf<T>::fields,
                                          rename_of<T>() != Rename::None ? rename_of<T>() : Fallback, false};
template <class T>
inline constinit NameSlot variant_name_slot{VariantSpellingsOf<T>::variants, rename_of<T>(), true};

// The keys of a record's fields: a field's own wire name, else the record's rule, else
// `Fallback` (an enum's rule for the fields of its variants), else the declared name.
template <class T, Rename Fallback = Rename::None>
const NameTable& field_names() {
    return names_in(field_name_slot<T, Fallback>);
}

// The keys of the record `Alt` as the fields of a variant of enum `E`.
template <class E, class Alt>
const NameTable& variant_field_names() {
    return field_names<Alt, rename_fields_of<E>()>();
}

template <class T>
const NameTable& variant_names() {
    return names_in(variant_name_slot<T>);
}

} // namespace merivane::wire
