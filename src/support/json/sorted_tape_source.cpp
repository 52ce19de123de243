#include "support/json/sorted_tape_source.hpp"

// The record and enum loops over a sorted tape, compiled once.
namespace merivane::wire::detail {

MERIVANE_WIRE_RECORD_LOOPS(, SortedTapeSource)
MERIVANE_WIRE_ENUM_LOOPS(, SortedTapeSource)
template Result<std::size_t> read_variant_name_in<SortedTapeSource>(const SortedTapeSource&, const NameTable&, bool);

} // namespace merivane::wire::detail
