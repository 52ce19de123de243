#pragma once

#include "support/json/descriptor.hpp"
#include "support/json/json_value.hpp"
#include "support/json/reader.hpp"
#include "support/json/source.hpp"
#include "support/json/describe.hpp"
#include "support/json/writer.hpp"

// The codec of a described type: its reader, writer and description over the engine's own
// sources and sinks. MERIVANE_DESCRIBE declares the codec of each type it describes as
// instantiated elsewhere, so that a file including a record header compiles none of it; the .cpp
// beside the header instantiates them once:
//
//   MERIVANE_WIRE_INSTANTIATE(types::Point, types::Shape)
namespace merivane::wire {

template <class T>
struct Codec {
    static Result<void> read(const ValueSource& s, T& out);
    static Result<void> read(const TapeSource& s, T& out);
    static void write(TextSink& sink, const T& value);
    static void write(ValueSink& sink, const T& value);
    // Registers T in the catalogue (first time only) and returns the reference to it.
    static Result<catalogue::TypeDescription> describe(catalogue::TypeCatalogue& catalogue);
};

template <class T>
Result<void> Codec<T>::read(const ValueSource& s, T& out) {
    return detail::read_described(s, out);
}
template <class T>
Result<void> Codec<T>::read(const TapeSource& s, T& out) {
    return detail::read_described(s, out);
}
template <class T>
void Codec<T>::write(TextSink& sink, const T& value) {
    detail::write_described(sink, value);
}
template <class T>
void Codec<T>::write(ValueSink& sink, const T& value) {
    detail::write_described(sink, value);
}
template <class T>
Result<catalogue::TypeDescription> Codec<T>::describe(catalogue::TypeCatalogue& catalogue) {
    static_assert(HasModule<T>, "the descriptor lacks its module line: static constexpr std::string_view module = \"...\";");
    return detail::describe_reference<T>(catalogue);
}

} // namespace merivane::wire

#define MERIVANE_WIRE_INSTANTIATE_ONE(Type) template struct ::merivane::wire::Codec<Type>;

#define MERIVANE_WIRE_EXPAND(...) __VA_ARGS__
#define MERIVANE_WIRE_FOR_EACH(m, ...) __VA_OPT__(MERIVANE_WIRE_EXPAND4(MERIVANE_WIRE_FOR_EACH_STEP(m, __VA_ARGS__)))
#define MERIVANE_WIRE_EXPAND4(...) MERIVANE_WIRE_EXPAND3(MERIVANE_WIRE_EXPAND3(MERIVANE_WIRE_EXPAND3(MERIVANE_WIRE_EXPAND3(__VA_ARGS__))))
#define MERIVANE_WIRE_EXPAND3(...) MERIVANE_WIRE_EXPAND2(MERIVANE_WIRE_EXPAND2(MERIVANE_WIRE_EXPAND2(MERIVANE_WIRE_EXPAND2(__VA_ARGS__))))
#define MERIVANE_WIRE_EXPAND2(...) MERIVANE_WIRE_EXPAND1(MERIVANE_WIRE_EXPAND1(MERIVANE_WIRE_EXPAND1(MERIVANE_WIRE_EXPAND1(__VA_ARGS__))))
#define MERIVANE_WIRE_EXPAND1(...) __VA_ARGS__
#define MERIVANE_WIRE_FOR_EACH_STEP(m, first, ...) m(first) __VA_OPT__(MERIVANE_WIRE_FOR_EACH_AGAIN MERIVANE_WIRE_PARENS(m, __VA_ARGS__))
#define MERIVANE_WIRE_PARENS ()
#define MERIVANE_WIRE_FOR_EACH_AGAIN() MERIVANE_WIRE_FOR_EACH_STEP

// Instantiates the codecs of the listed described types (up to 256 per use), at global scope or in
// namespace merivane::wire.
#define MERIVANE_WIRE_INSTANTIATE(...) MERIVANE_WIRE_FOR_EACH(MERIVANE_WIRE_INSTANTIATE_ONE, __VA_ARGS__)
