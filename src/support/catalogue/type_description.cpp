/*
 * Builds, compares and names the values that describe types. Each factory starts from a default
 * description and sets the kind together with the members that kind uses; attributes are added to
 * the result afterwards. Texts that own their characters and inline structures sit behind counted
 * pointers shared by copies, so equality tries addresses before contents. Attribute rules live in
 * a small vector searched linearly; set keeps its keys unique, and the map's equality depends on
 * that.
 */
#include "support/catalogue/type_description.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <ostream>

#include "support/panic.hpp"

namespace merivane::catalogue {

// The table is indexed by the enumerator's value, so its order must follow Primitive: U8 has value
// 6 and names[6] is "u8". An enumerator added in the middle needs its name at the same position.
std::string_view primitive_name(Primitive p) {
    static constexpr std::string_view names[] = {"i8",  "i16", "i32", "i64",  "i128", "isize", "u8",
                                                  "u16", "u32", "u64", "u128", "usize", "f16",  "f32",
                                                  "f64", "f128", "bool", "char", "str"};
    return names[static_cast<std::size_t>(p)];
}

std::string_view kind_name(Kind k) {
    static constexpr std::string_view names[] = {"primitive", "list",     "map",     "record", "enum",
                                                  "tuple",     "nullable", "generic", "opaque", "reference"};
    return names[static_cast<std::size_t>(k)];
}

// Runs only from constructors, on an object that still holds the defaults, so an empty text can
// return at once with no block to count. Any other text gets one allocation, the count first and
// the characters behind it: "abc" takes sizeof(Block) + 3 bytes, with no terminating zero.
void SharedText::assign(std::string_view text) {
    if (text.empty()) return;
    void* memory = ::operator new(sizeof(Block) + text.size());
    block_ = ::new (memory) Block{{1}};
    char* chars = reinterpret_cast<char*>(block_ + 1);
    std::memcpy(chars, text.data(), text.size());
    data_ = chars;
    size_ = text.size();
}

void SharedText::release() noexcept {
    // fetch_sub returns the count before the decrement, so 1 marks the last owner. The
    // acquire-release order makes the other owners' earlier use of the block happen before it is
    // freed.
    if (!block_ || block_->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    block_->~Block();
    ::operator delete(block_);
    block_ = nullptr;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

// Replaces the pointer, not the object behind it: copies taken earlier keep the description they
// had.
void SharedDescription::push_back(TypeDescription&& type) {
    one_ = std::make_shared<const TypeDescription>(std::move(type));
}

void SharedDescription::push_back(const TypeDescription& type) { one_ = std::make_shared<const TypeDescription>(type); }

const TypeDescription& SharedDescription::at(std::size_t i) const {
    if (!one_ || i != 0) panic("no inline structure at this position");
    return *one_;
}

bool SharedDescription::operator==(const SharedDescription& other) const {
    // Also settles two empty holders; for a shared structure it saves walking the whole tree.
    if (one_ == other.one_) return true;
    return one_ && other.one_ && *one_ == *other.one_;
}

namespace {

// The key as held: the attr:: constant of that text when there is one (callers pass the constants
// themselves, so the address usually matches), else a copy.
SharedText attribute_key(std::string_view key) {
    static constexpr std::string_view known[] = {
        attr::rename_all_on_write, attr::rename_all_on_read, attr::rename_all_fields_on_write,
        attr::rename_all_fields_on_read, attr::tag, attr::content, attr::untagged, attr::default_when_missing,
        attr::skip_on_write_if, attr::custom_reader, attr::type_override, attr::rename_on_write, attr::rename_on_read,
    };
    for (std::string_view k : known)
        if (k.data() == key.data() && k.size() == key.size()) return SharedText::fixed(k);
    // Equal text at another address: the constant is returned, not the caller's view, because
    // fixed() copies nothing and the key's own characters may be short-lived.
    for (std::string_view k : known)
        if (k == key) return SharedText::fixed(k);
    return SharedText(key);
}

} // namespace

void AttributeMap::set(std::string_view key, Value value) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& item) { return item.first == key; });
    // Replaced in place, so the key keeps its first position in items().
    if (it != items_.end()) {
        it->second = std::move(value);
        return;
    }
    // A map holds at most a few rules: one block for all of them.
    if (items_.empty()) items_.reserve(4);
    items_.emplace_back(attribute_key(key), std::move(value));
}

void AttributeMap::set_pair(std::string_view write_key, std::string_view read_key, std::string_view value) {
    set(write_key, std::string(value));
    set(read_key, std::string(value));
}

// The pointer leads into the vector, so a later set may change the value behind it or leave it
// dangling.
const AttributeMap::Value* AttributeMap::find(std::string_view key) const {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& item) { return item.first == key; });
    return it == items_.end() ? nullptr : &it->second;
}

// Unordered: equal when both hold the same keys with the same values.
bool AttributeMap::operator==(const AttributeMap& other) const {
    // With equal sizes and unique keys, finding each key of this map in the other is enough.
    if (items_.size() != other.items_.size()) return false;
    return std::all_of(items_.begin(), items_.end(), [&](const auto& item) {
        const Value* v = other.find(item.first);
        return v && *v == item.second;
    });
}

// Memberwise, and defined here because the types hold each other and must be complete to be
// compared. Members that the kind does not use count too, so a stray name makes two lists unequal.
bool FieldDescription::operator==(const FieldDescription&) const = default;
bool Fields::operator==(const Fields&) const = default;
bool VariantDescription::operator==(const VariantDescription&) const = default;
bool TypeReference::operator==(const TypeReference&) const = default;
bool TypeDescription::operator==(const TypeDescription&) const = default;
bool GenericArgument::operator==(const GenericArgument&) const = default;
bool NamedTypeDescription::operator==(const NamedTypeDescription&) const = default;
bool CommandDescription::operator==(const CommandDescription&) const = default;

TypeDescription TypeDescription::of(Primitive p) {
    TypeDescription d;
    d.kind = Kind::Primitive;
    d.primitive = p;
    return d;
}
TypeDescription TypeDescription::list(TypeDescription element) {
    TypeDescription d;
    d.kind = Kind::List;
    d.children.push_back(std::move(element));
    return d;
}
TypeDescription TypeDescription::map(TypeDescription key, TypeDescription value) {
    TypeDescription d;
    d.kind = Kind::Map;
    d.children.push_back(std::move(key));
    d.children.push_back(std::move(value));
    return d;
}
// With no elements this equals a default TypeDescription, whose kind is already Tuple.
TypeDescription TypeDescription::tuple(std::vector<TypeDescription> elements) {
    TypeDescription d;
    d.kind = Kind::Tuple;
    d.children = std::move(elements);
    return d;
}
TypeDescription TypeDescription::nullable(TypeDescription inner) {
    TypeDescription d;
    d.kind = Kind::Nullable;
    d.children.push_back(std::move(inner));
    return d;
}
TypeDescription TypeDescription::generic(std::string name) {
    TypeDescription d;
    d.kind = Kind::Generic;
    d.name = std::move(name);
    return d;
}
TypeDescription TypeDescription::opaque_of(Opaque o) {
    TypeDescription d;
    d.kind = Kind::Opaque;
    d.opaque = o;
    return d;
}
TypeDescription TypeDescription::record(Fields fields) {
    TypeDescription d;
    d.kind = Kind::Record;
    d.fields = std::move(fields);
    return d;
}
TypeDescription TypeDescription::enumeration(std::vector<VariantDescription> variants) {
    TypeDescription d;
    d.kind = Kind::Enum;
    d.variants = std::move(variants);
    return d;
}
TypeDescription TypeDescription::referring(TypeReference ref) {
    TypeDescription d;
    d.kind = Kind::Reference;
    d.reference = std::move(ref);
    return d;
}

// Everything but the type stays at its default: no doc, no attributes, not optional.
FieldDescription field_of(TypeDescription type) {
    FieldDescription f;
    f.type = std::move(type);
    return f;
}

} // namespace merivane::catalogue
