/*
 * Defines how one JSON value becomes one C++ value, and the pieces the record, enum and container
 * readers build on. read_into picks the ValueReader specialization for the target type, which
 * tests the source's kind, converts, and otherwise returns a failure that names what was expected.
 * A source S is a template parameter, so the same rules serve each source. Display texts for
 * records and record variants are built lazily in DisplaySlot variables that threads share.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "support/json/date_time.hpp"
#include "support/json/descriptor.hpp"
#include "support/json/source.hpp"
#include "support/json/uuid.hpp"

// The readers' core: the reader of a type, the failure texts, the integers, the display texts and
// the plain values. Included through support/json/reader.hpp.
namespace merivane::wire {

// Declared without a body, so a type with no specialization fails to compile. `Enable` lets one
// specialization cover a whole family, such as the integers.
template <class U, class Enable = void>
struct ValueReader;

// Readers of composite types come back through here for their parts, which is how nesting is
// followed.
template <class U, class S>
Result<void> read_into(const S& s, U& out) {
    return ValueReader<U>::read(s, out);
}

// Deduction also accepts a class derived from a std::variant and yields its base, so callers can
// emplace by index whether the enum type is a variant or inherits one.
template <class... Ts>
std::variant<Ts...>& as_variant(std::variant<Ts...>& v) { return v; }
template <class... Ts>
const std::variant<Ts...>& as_variant(const std::variant<Ts...>& v) { return v; }

// The failure texts over the engine's sources, compiled once in reader.cpp.
#define MERIVANE_WIRE_SOURCE_FAILURES(EXTERN, S)                                       \
    EXTERN template std::string describe<S>(const S&);                                \
    EXTERN template std::unexpected<Error> type_error<S>(const S&, std::string_view); \
    EXTERN template std::unexpected<Error> value_error<S>(const S&, std::string_view);
// `extern` keeps including files from instantiating these again; reader.cpp holds the definitions.
MERIVANE_WIRE_SOURCE_FAILURES(extern, ValueSource)
MERIVANE_WIRE_SOURCE_FAILURES(extern, TapeSource)

namespace detail {

// A read that succeeded. `return {}` would value-initialise the whole Result, zeroing the room of
// its failure before setting the success; this sets the success alone.
[[gnu::always_inline]] inline Result<void> read_ok() { return Result<void>(std::in_place); }

template <class S>
std::unexpected<Error> syntax(const S& s) { return std::unexpected(s.syntax()); }

// Matches exact types, not widths: a distinct integer type of the same size as std::int64_t does
// not compile. The assertion depends on I, so it fires only when that branch is instantiated.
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

// Reads an integer with a range check and leaves `out` untouched on failure. Numbers of
// Kind::Float are refused even when they are whole, as 1.0 would be.
template <class I, class S>
Result<void> read_int(const S& s, I& out, std::string_view name) {
    switch (s.kind()) {
    case Kind::UInt: {
        std::uint64_t v = s.u64();
        // Compared as unsigned 64-bit values, so the test is right for signed targets too: 200 for
        // an i8 is past 127 and fails.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return value_error(s, name);
        out = static_cast<I>(v);
        return detail::read_ok();
    }
    case Kind::Int: {
        std::int64_t v = s.i64();
        // Only the lower bound is tested, which relies on Kind::Int carrying negative numbers
        // while the others arrive as Kind::UInt. -129 fails for an i8, and an unsigned target
        // refuses this kind altogether.
        if constexpr (std::is_signed_v<I>) {
            if (v >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
                out = static_cast<I>(v);
                return detail::read_ok();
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
    // Null until the text is built. Mutable, with the flag below, so that a slot passed as const
    // can still be filled.
    mutable std::atomic<const std::string*> text{nullptr};
    mutable std::once_flag built;
};
const std::string& build_display(const DisplaySlot& slot);

// After the first use this costs one acquire load; the once-flag is touched only while the pointer
// is still null.
inline const std::string& display_in(const DisplaySlot& slot) {
    if (const std::string* t = slot.text.load(std::memory_order_acquire)) return *t;
    return build_display(slot);
}

// Initialised at compile time, so a read that runs during another file's static initialisation
// already finds a usable slot.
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

} // namespace detail

// ---- value readers by type ----

template <>
struct ValueReader<std::string> {
    template <class S>
    static Result<void> read(const S& s, std::string& out) {
        if (s.kind() != Kind::String) return type_error(s, "a string");
        // Copies the characters, so the result does not depend on the source's lifetime.
        out.assign(s.str());
        return detail::read_ok();
    }
};

template <>
struct ValueReader<bool> {
    template <class S>
    static Result<void> read(const S& s, bool& out) {
        if (s.kind() != Kind::Bool) return type_error(s, "a boolean");
        out = s.boolean();
        return detail::read_ok();
    }
};

template <class I>
struct ValueReader<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    template <class S>
    static Result<void> read(const S& s, I& out) {
        return detail::read_int(s, out, detail::int_name<I>());
    }
};

// The limits come from the type of `value`; only the name in the failure text differs from a plain
// integer's.
template <>
struct ValueReader<Usize> {
    template <class S>
    static Result<void> read(const S& s, Usize& out) {
        return detail::read_int(s, out.value, "usize");
    }
};

// Integers are accepted for a floating-point target and may be rounded: 16777217 read into a float
// gives 16777216.
template <class F>
struct ValueReader<F, std::enable_if_t<std::is_floating_point_v<F>>> {
    template <class S>
    static Result<void> read(const S& s, F& out) {
        switch (s.kind()) {
        case Kind::UInt: out = static_cast<F>(s.u64()); return detail::read_ok();
        case Kind::Int: out = static_cast<F>(s.i64()); return detail::read_ok();
        case Kind::Float: out = static_cast<F>(s.f64()); return detail::read_ok();
        default: return type_error(s, std::is_same_v<F, float> ? "f32" : "f64");
        }
    }
};

template <>
struct ValueReader<Uuid> {
    template <class S>
    static Result<void> read(const S& s, Uuid& out) {
        if (s.kind() != Kind::String) return type_error(s, "a formatted UUID string");
        auto parsed = Uuid::parse(s.str());
        // A string of the wrong form is a failure at the value with the parser's own message,
        // unlike a value of the wrong kind. `out` is assigned only after a successful parse.
        if (!parsed) return std::unexpected(s.at_value(parsed.error().message()));
        out = *parsed;
        return detail::read_ok();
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
        return detail::read_ok();
    }
};

// Nothing: only null.
template <>
struct ValueReader<std::monostate> {
    template <class S>
    static Result<void> read(const S& s, std::monostate&) {
        if (s.kind() == Kind::Null) return detail::read_ok();
        return type_error(s, "unit");
    }
};

template <>
struct ValueReader<JsonValue> {
    template <class S>
    static Result<void> read(const S& s, JsonValue& out) {
        // Tested over the whole value first, because to_value takes the nest in one go and no
        // typed reader visits its parts.
        if (s.has_invalid()) return detail::syntax(s);
        out = s.to_value();
        return detail::read_ok();
    }
};

} // namespace merivane::wire
