#pragma once

#include "support/json/reader_core.hpp"
#include "support/json/reader_records.hpp"
#include "support/json/reader_variants.hpp"
#include "support/json/reader_containers.hpp"

// The generic readers: one set of rules, driven by the descriptors, over either source. The core,
// the record, enum and container readers live in reader_*.hpp; this header joins them.
namespace merivane::wire {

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
