#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json/json_value.hpp"
#include "support/json/messages.hpp"
#include "support/json/tape.hpp"
#include "support/result.hpp"

// The two inputs the generic readers run over: a JsonValue (no positions, keys once and sorted)
// and a parsed text (text order, repeated keys kept, positions in failure texts). A source may be
// marked as content set aside by a tagged-enum reader, which changes a few failure texts.
namespace merivane::wire {

namespace detail {

// A JsonValue's member of a kind the caller has checked. A wrong kind still throws the library's
// own type error, from code compiled once (json_value.cpp), so no reader inlines that path.
template <class M>
[[noreturn]] void wrong_json_kind(const JsonValue& v);
#define MERIVANE_WIRE_JSON_MEMBERS(EXTERN)                                                        \
    EXTERN template void wrong_json_kind<JsonValue::boolean_t>(const JsonValue&);                 \
    EXTERN template void wrong_json_kind<JsonValue::number_integer_t>(const JsonValue&);          \
    EXTERN template void wrong_json_kind<JsonValue::number_unsigned_t>(const JsonValue&);         \
    EXTERN template void wrong_json_kind<JsonValue::number_float_t>(const JsonValue&);            \
    EXTERN template void wrong_json_kind<JsonValue::string_t>(const JsonValue&);                  \
    EXTERN template void wrong_json_kind<JsonValue::array_t>(const JsonValue&);                   \
    EXTERN template void wrong_json_kind<JsonValue::object_t>(const JsonValue&);
MERIVANE_WIRE_JSON_MEMBERS(extern)

template <class M>
const M& json_member(const JsonValue& v) {
    if (const M* p = v.get_ptr<const M*>()) return *p;
    wrong_json_kind<M>(v);
}

} // namespace detail

class ValueSource {
public:
    explicit ValueSource(const JsonValue& value, bool set_aside = false) : v_(&value), set_aside_(set_aside) {}

    static constexpr bool kFromText = false;
    bool set_aside() const { return set_aside_; }
    ValueSource aside() const { return ValueSource(*v_, true); }

    Kind kind() const {
        switch (v_->type()) {
        case JsonValue::value_t::null: return Kind::Null;
        case JsonValue::value_t::boolean: return Kind::Bool;
        case JsonValue::value_t::number_unsigned: return Kind::UInt;
        case JsonValue::value_t::number_integer:
            return detail::json_member<JsonValue::number_integer_t>(*v_) < 0 ? Kind::Int : Kind::UInt;
        case JsonValue::value_t::number_float: return Kind::Float;
        case JsonValue::value_t::string: return Kind::String;
        case JsonValue::value_t::array: return Kind::Array;
        case JsonValue::value_t::object: return Kind::Object;
        default: return Kind::Null;
        }
    }
    bool boolean() const { return detail::json_member<JsonValue::boolean_t>(*v_); }
    std::uint64_t u64() const {
        if (v_->is_number_unsigned()) return detail::json_member<JsonValue::number_unsigned_t>(*v_);
        return static_cast<std::uint64_t>(detail::json_member<JsonValue::number_integer_t>(*v_));
    }
    std::int64_t i64() const { return detail::json_member<JsonValue::number_integer_t>(*v_); }
    double f64() const { return detail::json_member<JsonValue::number_float_t>(*v_); }
    std::string_view str() const { return detail::json_member<JsonValue::string_t>(*v_); }
    std::size_t length() const { return v_->size(); }
    bool has_invalid() const { return false; }
    JsonValue to_value() const { return *v_; }

    // Failure texts: a JsonValue has no positions.
    Error at_value(std::string message) const { return Error(std::move(message)); }
    Error at_end(std::string message) const { return Error(std::move(message)); }
    Error at_start(std::string message) const { return Error(std::move(message)); }
    // A JsonValue is always well-formed; kept for the shared reader code.
    Error syntax() const { return Error(std::string(msg::expected_value)); }

    class Elements;
    struct Entry;
    class Entries;
    Elements elements(std::size_t skip = 0) const;
    Entries entries() const;

private:
    const JsonValue* v_;
    bool set_aside_;
};

class ValueSource::Elements {
public:
    Elements(const JsonValue::array_t& items, std::size_t skip, bool set_aside)
        : it_(items.begin() + static_cast<std::ptrdiff_t>(std::min(skip, items.size()))), end_(items.end()),
          set_aside_(set_aside) {}
    std::optional<ValueSource> next() {
        if (it_ == end_) return std::nullopt;
        return ValueSource(*it_++, set_aside_);
    }

private:
    JsonValue::array_t::const_iterator it_, end_;
    bool set_aside_;
};

struct ValueSource::Entry {
    std::string_view key;
    ValueSource value;
    bool invalid() const { return false; }
    Error at_key(std::string message) const { return Error(std::move(message)); }
};
class ValueSource::Entries {
public:
    Entries(const JsonValue::object_t& map, bool set_aside) : it_(map.begin()), end_(map.end()), set_aside_(set_aside) {}
    std::optional<Entry> next() {
        if (it_ == end_) return std::nullopt;
        auto& kv = *it_++;
        return Entry{kv.first, ValueSource(kv.second, set_aside_)};
    }

private:
    JsonValue::object_t::const_iterator it_, end_;
    bool set_aside_;
};


inline ValueSource::Elements ValueSource::elements(std::size_t skip) const {
    return Elements(detail::json_member<JsonValue::array_t>(*v_), skip, set_aside_);
}
inline ValueSource::Entries ValueSource::entries() const {
    return Entries(detail::json_member<JsonValue::object_t>(*v_), set_aside_);
}

// The elements of an array node of a tape, each read as a source of type S (a source over the same
// tape, constructed from the tape, a node index and the set-aside mark).
template <class S>
class TapeElements {
public:
    TapeElements(const Tape& tape, std::uint32_t from, std::uint32_t end, bool set_aside)
        : tape_(&tape), cur_(from), end_(end), set_aside_(set_aside) {}
    std::optional<S> next() {
        if (cur_ >= end_) return std::nullopt;
        S s(*tape_, cur_, set_aside_);
        cur_ = tape_->nodes()[cur_].next;
        return s;
    }

private:
    const Tape* tape_;
    std::uint32_t cur_, end_;
    bool set_aside_;
};

class TapeSource {
public:
    TapeSource(const Tape& tape, std::uint32_t index, bool set_aside = false)
        : tape_(&tape), index_(index), set_aside_(set_aside) {}

    static constexpr bool kFromText = true;
    bool set_aside() const { return set_aside_; }
    TapeSource aside() const { return TapeSource(*tape_, index_, true); }

    const TapeNode& node() const { return tape_->nodes()[index_]; }
    Kind kind() const { return node().kind; }
    bool boolean() const { return node().flag; }
    std::uint64_t u64() const { return node().u; }
    std::int64_t i64() const { return node().i; }
    double f64() const { return node().f; }
    std::string_view str() const { return tape_->string_at(node()); }
    std::size_t length() const { return node().count; }
    bool has_invalid() const { return node().kind == Kind::Invalid || (node().flag && is_container()); }
    JsonValue to_value() const { return tape_->to_value(index_); }

    // Failures about a value point at its last byte, or at the opening bracket of a container.
    Error at_value(std::string message) const {
        const TapeNode& n = node();
        if (n.kind == Kind::Invalid) return syntax();
        return Error(tape_->at(message, is_container() ? n.start : n.end));
    }
    // Failures found after a container's entries point at its closing bracket.
    Error at_end(std::string message) const { return Error(tape_->at(message, node().end)); }
    Error at_start(std::string message) const { return Error(tape_->at(message, node().start)); }
    Error syntax() const { return Error(tape_->syntax_error()); }

    using Elements = TapeElements<TapeSource>;
    struct Entry;
    class Entries;
    Elements elements(std::size_t skip = 0) const;
    Entries entries() const;

private:
    bool is_container() const { return node().kind == Kind::Array || node().kind == Kind::Object; }

    const Tape* tape_;
    std::uint32_t index_;
    bool set_aside_;
};


struct TapeSource::Entry {
    std::string_view key;
    TapeSource value;
    const Tape* tape;
    std::uint32_t key_index;
    // Only the key: a failure inside the value surfaces when the value is read or skipped, so a
    // refused key is reported before a malformed value after it.
    bool invalid() const { return tape->nodes()[key_index].kind == Kind::Invalid; }
    Error at_key(std::string message) const { return Error(tape->at(message, tape->nodes()[key_index].end)); }
};
class TapeSource::Entries {
public:
    Entries(const Tape& tape, std::uint32_t from, std::uint32_t end, bool set_aside)
        : tape_(&tape), cur_(from), end_(end), set_aside_(set_aside) {}
    std::optional<Entry> next() {
        if (cur_ >= end_) return std::nullopt;
        const auto& nodes = tape_->nodes();
        std::uint32_t key = cur_;
        if (nodes[key].kind == Kind::Invalid) {
            cur_ = end_;
            return Entry{{}, TapeSource(*tape_, key, set_aside_), tape_, key};
        }
        std::uint32_t value = nodes[key].next;
        cur_ = nodes[value].next;
        return Entry{tape_->string_at(nodes[key]), TapeSource(*tape_, value, set_aside_), tape_, key};
    }

private:
    const Tape* tape_;
    std::uint32_t cur_, end_;
    bool set_aside_;
};


inline TapeSource::Elements TapeSource::elements(std::size_t skip) const {
    Elements it(*tape_, index_ + 1, node().next, set_aside_);
    for (std::size_t i = 0; i < skip; ++i) it.next();
    return it;
}
inline TapeSource::Entries TapeSource::entries() const { return Entries(*tape_, index_ + 1, node().next, set_aside_); }

// "integer `5`", "map", ... for the value at a source.
template <class S>
std::string describe(const S& s) {
    switch (s.kind()) {
    case Kind::Null: return std::string(msg::found_null);
    case Kind::Bool: return msg::found_bool(s.boolean());
    case Kind::UInt: return msg::found_u64(s.u64());
    case Kind::Int: return msg::found_i64(s.i64());
    case Kind::Float: return msg::found_f64(s.f64());
    case Kind::String: return msg::found_string(s.str());
    case Kind::Array: return std::string(msg::found_sequence);
    case Kind::Object: return std::string(msg::found_map);
    case Kind::Invalid: break;
    }
    return {};
}

// "invalid type: <found>, expected <expected>" at the value (or the syntax failure there).
template <class S>
std::unexpected<Error> type_error(const S& s, std::string_view expected) {
    if (s.kind() == Kind::Invalid) return std::unexpected(s.syntax());
    return std::unexpected(s.at_value(msg::invalid_type(describe(s), expected)));
}
template <class S>
std::unexpected<Error> value_error(const S& s, std::string_view expected) {
    return std::unexpected(s.at_value(msg::invalid_value(describe(s), expected)));
}

} // namespace merivane::wire
