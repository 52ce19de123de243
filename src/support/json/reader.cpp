/*
 * Gives the shared JSON readers their compiled bodies for ValueSource and TapeSource, and builds
 * the display texts that failure messages use. The headers declare the same instantiations
 * `extern`, so code that includes them links to the bodies here. A shared loop whose signature
 * changes must change in its header and here alike, or the program no longer builds.
 */
#include "support/json/reader.hpp"

#include <mutex>

// The plain value readers and the sequence, record and enum loops over the engine's own sources,
// compiled once for every type.
namespace merivane::wire {

// With an empty first argument the macro's `extern template` declarations become definitions.
MERIVANE_WIRE_SOURCE_FAILURES(, ValueSource)
MERIVANE_WIRE_SOURCE_FAILURES(, TapeSource)
MERIVANE_WIRE_VALUE_READERS(, ValueSource)
MERIVANE_WIRE_VALUE_READERS(, TapeSource)

} // namespace merivane::wire

namespace merivane::wire::detail {

std::string record_display_text(std::string_view name) { return "struct " + std::string(name); }

std::string variant_display_text(std::string_view enum_name, std::string_view variant) {
    return "struct variant " + std::string(enum_name) + "::" + std::string(variant);
}

const std::string& build_display(const DisplaySlot& slot) {
    // Threads that meet here on the first use wait while one of them builds the text; if that
    // throws, the flag stays unset and a later call tries again.
    std::call_once(slot.built, [&] {
        // The string is never deleted, so references handed out stay valid. The release store
        // pairs with the acquire loads, which therefore see a finished string.
        slot.text.store(new std::string(slot.of_variant ? variant_display_text(slot.name, slot.variant)
                                                        : record_display_text(slot.name)),
                        std::memory_order_release);
    });
    return *slot.text.load(std::memory_order_acquire);
}

MERIVANE_WIRE_RECORD_LOOPS(, ValueSource)
MERIVANE_WIRE_RECORD_LOOPS(, TapeSource)
template Result<std::size_t> read_variant_name_in<ValueSource>(const ValueSource&, const NameTable&, bool);
template Result<std::size_t> read_variant_name_in<TapeSource>(const TapeSource&, const NameTable&, bool);
MERIVANE_WIRE_ENUM_LOOPS(, ValueSource)
MERIVANE_WIRE_ENUM_LOOPS(, TapeSource)
template Result<void> read_unit_enum_in<ValueSource>(const ValueSource&, void*, const UnitEnumShape&, const NameTable&);
template Result<void> read_unit_enum_in<TapeSource>(const TapeSource&, void*, const UnitEnumShape&, const NameTable&);
MERIVANE_WIRE_COMMON_FIELDS(, ValueSource)
MERIVANE_WIRE_COMMON_FIELDS(, TapeSource)
template Result<void> read_sequence<ValueSource>(const ValueSource&, void*, const SequenceSteps&,
                                                 ElementRead<ValueSource>);
template Result<void> read_sequence<TapeSource>(const TapeSource&, void*, const SequenceSteps&,
                                                ElementRead<TapeSource>);

} // namespace merivane::wire::detail
