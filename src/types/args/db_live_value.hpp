#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/json/wire.hpp"

namespace merivane::types::args {

// Any JSON value as the database and the pages exchange it, held as given: integers stay 64-bit
// integers (ids in messenger chat data exceed 2^53), other numbers are doubles. Object members are
// held once each, ordered by key (a key repeated in a text keeps its later value). Null is a value
// here.
struct DbLiveValue {
    wire::JsonValue value;
    bool operator==(const DbLiveValue&) const = default;
};

} // namespace merivane::types::args

namespace merivane::wire {

namespace detail {

// Builds the value with an explicit stack, so that no nesting depth reaches the call stack.
template <class S>
Result<void> read_live_value(const S& root, JsonValue& out) {
    struct Frame {
        JsonValue* target;
        std::optional<typename S::Elements> elements;
        std::optional<typename S::Entries> entries;
    };
    std::vector<Frame> stack;
    auto place = [&](const S& s, JsonValue& slot) -> Result<void> {
        switch (s.kind()) {
        case Kind::Null: slot = nullptr; return {};
        case Kind::Bool: slot = s.boolean(); return {};
        case Kind::UInt: slot = s.u64(); return {};
        case Kind::Int: slot = s.i64(); return {};
        case Kind::Float: slot = s.f64(); return {};
        case Kind::String: slot = std::string(s.str()); return {};
        case Kind::Array:
            slot = JsonValue::array();
            stack.push_back(Frame{&slot, s.elements(), std::nullopt});
            return {};
        case Kind::Object:
            slot = JsonValue::object();
            stack.push_back(Frame{&slot, std::nullopt, s.entries()});
            return {};
        case Kind::Invalid: break;
        }
        return std::unexpected(s.syntax());
    };
    TRY(place(root, out));
    // A child is finished before its next sibling is added, so the parents' slots stay in place.
    while (!stack.empty()) {
        Frame& top = stack.back();
        JsonValue* target = top.target;
        if (top.elements) {
            auto e = top.elements->next();
            if (!e) {
                stack.pop_back();
                continue;
            }
            target->push_back(nullptr);
            TRY(place(*e, target->back()));
        } else {
            auto e = top.entries->next();
            if (!e) {
                stack.pop_back();
                continue;
            }
            if (e->invalid()) return std::unexpected(e->value.syntax());
            TRY(place(e->value, (*target)[std::string(e->key)]));
        }
    }
    return {};
}

// Compiled once, in db_live_value.cpp.
extern template Result<void> read_live_value<ValueSource>(const ValueSource&, JsonValue&);
extern template Result<void> read_live_value<TapeSource>(const TapeSource&, JsonValue&);

} // namespace detail

template <>
struct ValueReader<types::args::DbLiveValue> {
    template <class S>
    static Result<void> read(const S& s, types::args::DbLiveValue& out) {
        return detail::read_live_value(s, out.value);
    }
};

template <>
struct ValueWriter<types::args::DbLiveValue> {
    template <class K>
    static void write(K& sink, const types::args::DbLiveValue& v) {
        ValueWriter<JsonValue>::write(sink, v.value);
    }
};

// Described as the untagged enum of the six JSON shapes; lists and maps refer back to it.
template <>
struct TypeOf<types::args::DbLiveValue> {
    static DescribeResult describe(TypeCatalogue& c);
};

} // namespace merivane::wire
