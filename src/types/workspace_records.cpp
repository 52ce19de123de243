#include "types/workspace_records.hpp"

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::SearchHistoryEntry, types::FileBrowserSortPreference)
} // namespace merivane::wire
