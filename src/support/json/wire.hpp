#pragma once

// The JSON wire engine: every record and enum that crosses a boundary as JSON is described once,
// next to its type, and read, written and described by the generic code below.
//
//   struct CanvasNoteCreateArgs {
//       std::string context_id;
//       std::optional<std::string> content;
//   };
//   enum class SoloSide { Fullscreen, Left, Right };
//
//   namespace merivane::wire {
//   // The module and rename rule of this file's descriptors that state none of their own.
//   MERIVANE_DESCRIBE_DEFAULTS("types::args::mutation_canvas", Rename::CamelCase);
//   MERIVANE_DESCRIBE(types::CanvasNoteCreateArgs) {       // name "CanvasNoteCreateArgs"
//       static constexpr bool closed = true;                // optional; unknown keys refused
//       static constexpr auto fields = wire::fields(
//           required("context_id", &T::context_id),
//           optional("content", &T::content).doc("Markdown text"));
//   };
//   MERIVANE_DESCRIBE(types::SoloSide) {
//       static constexpr std::string_view module = "types::shared_enums";  // over the default
//       static constexpr auto rename = Rename::LowerCase;
//       static constexpr auto variants =
//           wire::variants(unit("Fullscreen", E::Fullscreen), unit("Left", E::Left), unit("Right", E::Right));
//   };
//   }
//   // in the .cpp beside the header, once (after including support/json/codec_instances.hpp):
//   MERIVANE_WIRE_INSTANTIATE(types::CanvasNoteCreateArgs, types::SoloSide)
//
//   auto args = wire::read<CanvasNoteCreateArgs>(json_value);   // object or array form
//   auto same = wire::read_text<CanvasNoteCreateArgs>(text);    // failures end " at line L column C"
//   std::string out; wire::write(args.value(), out);            // compact, declared order, null for none
//   auto ref = wire::describe<CanvasNoteCreateArgs>(catalogue); // registers it in a TypeCatalogue
//                                                               // (describe.hpp)
//
// Fields: required, optional (absent or null: none), defaulted (absent: default, may be left off an
// array's end), present (absent: none, null refused), three_state (wire::Patch); `.alias(...)`
// adds an accepted spelling, `.wire_key()` keeps the key as written, `.wire_name("type")` reads and
// writes a field declared under another name (`item_type`) under its own key, `.shown_as(...)`
// gives the catalogue the bindings' own number or any value (page_number, page_any, `.or_null()`).
// Enums with content derive from std::variant and declare `encoding` (external,
// internally_tagged("type"), adjacently_tagged("status", "data"), untagged();
// `.content_as_object()` refuses an adjacent record variant's content that is not an object),
// `variants` of unit_variant<I>, newtype_variant<I> and record_variant<I>, and may declare
// `rename_fields`, the rule for the fields of record variants whose record has no rule of its own. A type wrapping one value declares
// `inner = &T::member`; a record without fields declares `unit_record = true` (written as null).
// MERIVANE_DESCRIBE_AS names a type whose wire name differs from its C++ name.
//
// Readers and writers keep no state; any thread may call them.

#include <string>
#include <string_view>

#include "support/json/codec.hpp"
#include "support/json/descriptor.hpp"
#include "support/json/json_value.hpp"
#include "support/json/reader.hpp"
#include "support/json/tape.hpp"
#include "support/json/writer.hpp"

namespace merivane::wire {

// Reads T from a JsonValue; failures carry no position.
template <class T>
Result<T> read(const JsonValue& value) {
    T out{};
    TRY(read_into(ValueSource(value), out));
    return out;
}

// Reads T from a whole text; failures end with " at line L column C". After the value only blanks
// may follow.
template <class T>
Result<T> read_text(std::string_view text) {
    Tape tape(text);
    T out{};
    TRY(read_into(TapeSource(tape, 0), out));
    if (tape.has_syntax_error()) return fail(tape.syntax_error());
    if (tape.has_trailing()) return fail(tape.trailing_error());
    return out;
}

// Appends the compact JSON text of `value`.
template <class T>
void write(const T& value, std::string& out) {
    TextSink sink(out);
    write_into(sink, value);
}

template <class T>
std::string to_text(const T& value) {
    std::string out;
    write(value, out);
    return out;
}

// Appends the indented JSON text of `value` (two spaces per level).
template <class T>
void write_indented(const T& value, std::string& out) {
    TextSink sink(out, true);
    write_into(sink, value);
}

// The JsonValue that the compact text describes, with object keys in ascending byte order.
template <class T>
JsonValue to_value(const T& value) {
    ValueSink sink;
    write_into(sink, value);
    return sink.take();
}

} // namespace merivane::wire
