#pragma once

#include "support/json/descriptor.hpp"
#include "support/json/json_value.hpp"
#include "support/json/reader.hpp"
#include "support/json/source.hpp"
#include "support/json/writer.hpp"

// The codec of a described type: its reader, writer and description over the engine's own
// sources and sinks. MERIVANE_DESCRIBE declares the codec of each type it describes as
// instantiated elsewhere, so that a file including a record header compiles none of it; the .cpp
// beside the header instantiates them once (see codec_instances.hpp).
//
// The catalogue types are only named here: the description's definition, and the catalogue it
// needs, are in describe.hpp, which only the files that describe types include.
namespace merivane::catalogue {
class TypeCatalogue;
struct TypeDescription;
} // namespace merivane::catalogue

namespace merivane::wire {

using catalogue::TypeCatalogue;
using catalogue::TypeDescription;
using DescribeResult = Result<TypeDescription>;

// The catalogue description of a C++ type (describe.hpp); may be specialised for a type whose
// description is not its form.
template <class M, class Enable = void>
struct TypeOf;

template <class T>
struct Codec {
    static Result<void> read(const ValueSource& s, T& out);
    static Result<void> read(const TapeSource& s, T& out);
    static void write(TextSink& sink, const T& value);
    static void write(ValueSink& sink, const T& value);
    // Registers T in the catalogue (first time only) and returns the reference to it; defined
    // in describe.hpp.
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

} // namespace merivane::wire
