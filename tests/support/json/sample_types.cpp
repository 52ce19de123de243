#include "sample_types.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(NoteUpdate, SearchInput, ListEntry, Membership, Numbers, Patchable, Side, Kind2, Lone, Holder,
                          GetChats, SetTheme, Probe, Update, Event, ClosedEvent, ColorInput, Rect, Shape, Wrapper,
                          Nothing, Outer)
}
