/*
 * Reads JSON arrays and objects into standard containers, and null into an empty optional. Each
 * reader checks the value's kind, then hands the elements or entries to read_into one at a time,
 * so nested containers recurse by type. Vectors share one loop that knows the vector only through
 * SequenceSteps and an ElementRead; the other containers are read by their own code. The first
 * failure ends the read, and the target keeps what was read until then.
 */
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json/reader_core.hpp"

// The container readers: optional, vector, set, map, pair. Included through support/json/reader.hpp.
namespace merivane::wire {

// Null empties the optional. Any other value is read into a freshly emplaced U, so after a failed
// read the optional is engaged and may hold a partly read value.
template <class U>
struct ValueReader<std::optional<U>> {
    template <class S>
    static Result<void> read(const S& s, std::optional<U>& out) {
        if (s.kind() == Kind::Null) {
            out.reset();
            return detail::read_ok();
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

// Both functions take the address of the same vector type; the loop passes the pointer through
// without knowing the element type.
struct SequenceSteps {
    void (*prepare)(void* sequence, std::size_t length);  // empties it, with room for `length`
    void* (*append)(void* sequence);                       // a new element at the end
};

template <class S>
Result<void> read_sequence(const S& s, void* out, const SequenceSteps& steps, ElementRead<S> read) {
    if (s.kind() != Kind::Array) return type_error(s, "a sequence");
    // Old content goes before the first element is read, so reading twice into one vector does not
    // add up.
    steps.prepare(out, s.length());
    // An element is appended before it is read; when its read fails, it stays at the end of the
    // vector.
    auto elements = s.elements();
    while (auto e = elements.next()) TRY(read(*e, steps.append(out)));
    return detail::read_ok();
}

extern template Result<void> read_sequence<ValueSource>(const ValueSource&, void*, const SequenceSteps&,
                                                        ElementRead<ValueSource>);
extern template Result<void> read_sequence<TapeSource>(const TapeSource&, void*, const SequenceSteps&,
                                                       ElementRead<TapeSource>);

// `element` must point to a U: the reader and the steps given to read_sequence have to be made for
// the same element type.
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

// The address holds until the vector next grows, and the loop uses it for one read only. U cannot
// be bool, since a std::vector<bool> has no addressable elements.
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

// Elements of a set cannot be changed in place, so each is read into a local and moved in. Equal
// elements collapse without a failure: [1,1,2] gives {1,2}.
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
        return detail::read_ok();
    }
};

// A repeated key is no failure here, unlike in a record: the last value wins, so {"a":1,"a":2}
// gives a = 2.
template <class U>
struct ValueReader<std::map<std::string, U>> {
    template <class S>
    static Result<void> read(const S& s, std::map<std::string, U>& out) {
        if (s.kind() != Kind::Object) return type_error(s, "a map");
        out.clear();
        auto entries = s.entries();
        while (auto e = entries.next()) {
            // Tested before the key is used for anything.
            if (e->invalid()) return detail::syntax(e->value);
            U item{};
            TRY(read_into(e->value, item));
            out.insert_or_assign(std::string(e->key), std::move(item));
        }
        return detail::read_ok();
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
        // The length in the message is the count of elements found: 0 here for [], and 1 below for
        // an array that stops after its first element.
        if (!first) return std::unexpected(s.at_end(msg::invalid_length(0, expected)));
        TRY(read_into(*first, out.first));
        auto second = elements.next();
        if (!second) return std::unexpected(s.at_end(msg::invalid_length(1, expected)));
        TRY(read_into(*second, out.second));
        if (auto extra = elements.next()) {
            // A malformed third element is reported as a syntax failure, ahead of the complaint
            // about the length.
            if (extra->kind() == Kind::Invalid) return detail::syntax(*extra);
            return std::unexpected(s.at_end(msg::invalid_length(s.length(), msg::fewer_elements)));
        }
        return detail::read_ok();
    }
};

} // namespace merivane::wire
