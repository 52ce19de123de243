#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The value model of the frontend type catalogue: what a command, event or record looks like to
// the pages' typed bindings. Descriptions are plain values owned by whoever built them; equal
// descriptions compare equal. Built by wire::describe<T>() and the builtins, stored by
// TypeCatalogue, rendered by render.hpp. Identities and inline structures are immutable once made
// and shared between copies, so copying a reference allocates nothing.
namespace merivane::catalogue {

// In the order of the model: signed, unsigned, floats, bool, char, text.
enum class Primitive : std::uint8_t {
    I8, I16, I32, I64, I128, Isize,
    U8, U16, U32, U64, U128, Usize,
    F16, F32, F64, F128,
    Bool, Char, Str,
};
std::string_view primitive_name(Primitive p);

struct Deprecation {
    std::optional<std::string> note;
    std::optional<std::string> since;
    bool operator==(const Deprecation&) const = default;
};

struct TypeDescription;
struct FieldDescription;

// An immutable text shared by its copies. Either it refers to text of static storage (fixed():
// descriptor texts, which live as long as the program) and owns nothing, or it owns one
// allocation holding a count and the characters, which copies only count; the count is atomic,
// so copies may live on different threads. Built from any other text, it copies it.
class SharedText {
public:
    SharedText() = default;
    SharedText(std::string_view text) { assign(text); }         // NOLINT: a copy of any text
    SharedText(const std::string& text) { assign(text); }       // NOLINT
    SharedText(const char* text) { assign(std::string_view(text)); }  // NOLINT
    // Refers to `text` without copying it: only for text of static storage.
    static SharedText fixed(std::string_view text) {
        SharedText out;
        out.data_ = text.data();
        out.size_ = text.size();
        return out;
    }
    SharedText(const SharedText& other) noexcept : data_(other.data_), size_(other.size_), block_(other.block_) {
        retain();
    }
    SharedText(SharedText&& other) noexcept
        : data_(std::exchange(other.data_, "")), size_(std::exchange(other.size_, 0)),
          block_(std::exchange(other.block_, nullptr)) {}
    SharedText& operator=(const SharedText& other) noexcept {
        SharedText(other).swap(*this);
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept {
        SharedText(std::move(other)).swap(*this);
        return *this;
    }
    ~SharedText() { release(); }

    std::string_view view() const { return {data_, size_}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }  // NOLINT: reads as the text it holds
    operator std::string() const { return str(); }        // NOLINT
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t length() const { return size_; }
    bool empty() const { return size_ == 0; }
    const char* begin() const { return data_; }
    const char* end() const { return data_ + size_; }
    char operator[](std::size_t i) const { return data_[i]; }
    bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }
    bool ends_with(std::string_view suffix) const { return view().ends_with(suffix); }
    void swap(SharedText& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(block_, other.block_);
    }

    friend bool operator==(const SharedText& a, const SharedText& b) {
        return (a.data_ == b.data_ && a.size_ == b.size_) || a.view() == b.view();
    }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == std::string_view(b); }
    friend bool operator==(const SharedText& a, const char* b) { return a.view() == std::string_view(b); }
    friend std::string operator+(const SharedText& a, std::string_view b) { return a.str().append(b); }
    friend std::string operator+(std::string_view a, const SharedText& b) { return std::string(a).append(b.view()); }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

private:
    struct Block {
        std::atomic<std::size_t> count;
    };
    void assign(std::string_view text);
    void retain() noexcept {
        if (block_) block_->count.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept;

    const char* data_ = "";
    std::size_t size_ = 0;
    Block* block_ = nullptr;  // null: static text, or empty
};

// Attribute keys; each names one wire rule.
namespace attr {
inline constexpr std::string_view rename_all_on_write = "rename_all_on_write";
inline constexpr std::string_view rename_all_on_read = "rename_all_on_read";
inline constexpr std::string_view rename_all_fields_on_write = "rename_all_fields_on_write";
inline constexpr std::string_view rename_all_fields_on_read = "rename_all_fields_on_read";
inline constexpr std::string_view tag = "tag";
inline constexpr std::string_view content = "content";
inline constexpr std::string_view untagged = "untagged";
inline constexpr std::string_view default_when_missing = "default_when_missing";
inline constexpr std::string_view skip_on_write_if = "skip_on_write_if";
inline constexpr std::string_view custom_reader = "custom_reader";
inline constexpr std::string_view type_override = "type_override";
inline constexpr std::string_view rename_on_write = "rename_on_write";
inline constexpr std::string_view rename_on_read = "rename_on_read";
// The one skip predicate the program uses: the optional holds no value.
inline constexpr std::string_view is_none = "Option::is_none";
} // namespace attr

// Attribute key -> text or flag; setting a key again replaces its value. Keeps first-set order so
// that renderings are stable. A key among the attr:: constants is held as that constant, without
// a copy; any other key is copied.
class AttributeMap {
public:
    using Value = std::variant<std::string, bool>;
    void set(std::string_view key, Value value);
    // The writing and the reading twin of a rule, set together.
    void set_pair(std::string_view write_key, std::string_view read_key, std::string_view value);
    const Value* find(std::string_view key) const;
    bool empty() const { return items_.empty(); }
    const std::vector<std::pair<SharedText, Value>>& items() const { return items_; }
    bool operator==(const AttributeMap& other) const;

private:
    std::vector<std::pair<SharedText, Value>> items_;
};

// At most one description, immutable once set and shared by copies: the structure of an inline
// reference. Reads like a vector of one element.
class SharedDescription {
public:
    SharedDescription() = default;
    explicit SharedDescription(std::shared_ptr<const TypeDescription> shared) : one_(std::move(shared)) {}

    // Sets the one element; a second call replaces it.
    void push_back(TypeDescription&& type);
    void push_back(const TypeDescription& type);
    const TypeDescription& front() const { return *one_; }
    const TypeDescription& at(std::size_t i) const;
    const TypeDescription& operator[](std::size_t) const { return *one_; }
    std::size_t size() const { return one_ ? 1 : 0; }
    bool empty() const { return !one_; }
    bool operator==(const SharedDescription& other) const;

private:
    std::shared_ptr<const TypeDescription> one_;
};

enum class FieldsForm : std::uint8_t { Unit, Unnamed, Named };

// A record's or variant's fields. `names` is filled only in the named form, parallel to `fields`.
struct Fields {
    FieldsForm form = FieldsForm::Unit;
    std::vector<std::string> names;
    std::vector<FieldDescription> fields;
    bool operator==(const Fields&) const;
};

struct VariantDescription {
    std::string name;  // declared name
    Fields fields;
    std::string doc;
    std::optional<Deprecation> deprecation;
    AttributeMap attributes;
    bool operator==(const VariantDescription&) const;
};

struct GenericArgument;

enum class ReferenceForm : std::uint8_t { Plain, Inline, Recursive };

struct TypeReference {
    ReferenceForm form = ReferenceForm::Plain;
    SharedText identity;
    std::vector<GenericArgument> arguments;
    SharedDescription structure;  // inline form only: one element
    bool operator==(const TypeReference&) const;
};

enum class Opaque : std::uint8_t { Number, Any };

enum class Kind : std::uint8_t { Primitive, List, Map, Record, Enum, Tuple, Nullable, Generic, Opaque, Reference };
std::string_view kind_name(Kind k);

// One described shape. Which members hold data depends on `kind`:
//   Primitive: primitive; List: children[0] (element); Map: children[0] key, [1] value;
//   Tuple: children; Nullable: children[0]; Generic: name; Opaque: opaque;
//   Record: fields, attributes; Enum: variants, attributes; Reference: reference.
struct TypeDescription {
    Kind kind = Kind::Tuple;
    Primitive primitive = Primitive::Str;
    Opaque opaque = Opaque::Any;
    std::string name;
    std::vector<TypeDescription> children;
    Fields fields;
    std::vector<VariantDescription> variants;
    AttributeMap attributes;
    TypeReference reference;  // Reference only; held in place, as most descriptions are references

    static TypeDescription of(Primitive p);
    static TypeDescription list(TypeDescription element);
    static TypeDescription map(TypeDescription key, TypeDescription value);
    static TypeDescription tuple(std::vector<TypeDescription> elements = {});
    static TypeDescription nullable(TypeDescription inner);
    static TypeDescription generic(std::string name);
    static TypeDescription opaque_of(Opaque o);
    static TypeDescription record(Fields fields);
    static TypeDescription enumeration(std::vector<VariantDescription> variants);
    static TypeDescription referring(TypeReference ref);

    const TypeReference& ref() const { return reference; }
    bool operator==(const TypeDescription&) const;
};

struct GenericArgument {
    std::string name;
    TypeDescription type;
    bool operator==(const GenericArgument&) const;
};

struct FieldDescription {
    TypeDescription type;
    SharedText doc;
    std::optional<Deprecation> deprecation;
    AttributeMap attributes;
    bool optional = false;

    const TypeDescription& described() const { return type; }
    bool operator==(const FieldDescription&) const;
};

FieldDescription field_of(TypeDescription type);

struct Location {
    SharedText file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    bool operator==(const Location&) const = default;
};

struct NamedTypeDescription {
    SharedText name;
    SharedText doc;
    SharedText module;
    std::vector<std::string> generics;
    std::optional<Deprecation> deprecation;
    Location location;
    std::optional<TypeDescription> structure;
    bool operator==(const NamedTypeDescription&) const;
};

struct CommandDescription {
    SharedText name;
    bool is_async = false;
    std::vector<std::pair<std::string, TypeDescription>> arguments;
    std::optional<TypeDescription> result;
    std::string doc;
    std::optional<Deprecation> deprecation;
    bool operator==(const CommandDescription&) const;
};

} // namespace merivane::catalogue
