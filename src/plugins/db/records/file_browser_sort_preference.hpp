#pragma once

#include <string>

#include "support/json/wire.hpp"
#include "types/shared_enums.hpp"

namespace merivane::db {

using types::FileBrowserSortColumn;
using types::FileBrowserSortDirection;

// The sort order chosen for one folder of the file browser.
struct FileBrowserSortPreference {
    std::string folder_key;
    FileBrowserSortColumn column = FileBrowserSortColumn::Name;
    FileBrowserSortDirection direction = FileBrowserSortDirection::Asc;
    bool operator==(const FileBrowserSortPreference&) const = default;
};

} // namespace merivane::db

namespace merivane::wire {
MERIVANE_DESCRIBE(db::FileBrowserSortPreference) {
    static constexpr std::string_view module = "plugins::db::types::file_browser";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("folder_key", &T::folder_key),
        required("column", &T::column),
        required("direction", &T::direction));
};
} // namespace merivane::wire
