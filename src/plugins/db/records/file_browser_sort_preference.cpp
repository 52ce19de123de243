#include "plugins/db/records/file_browser_sort_preference.hpp"

namespace merivane::wire {
// Each described type of file_browser_sort_preference.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(db::FileBrowserSortPreference)
} // namespace merivane::wire
