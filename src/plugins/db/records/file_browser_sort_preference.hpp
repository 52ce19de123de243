#pragma once

#include <string>

#include "support/json/wire.hpp"

namespace merivane::db {

enum class FileBrowserSortColumn { Name, Type, Modified };
enum class FileBrowserSortDirection { Asc, Desc };

// The sort order chosen for one folder of the file browser.
struct FileBrowserSortPreference {
    std::string folder_key;
    FileBrowserSortColumn column = FileBrowserSortColumn::Name;
    FileBrowserSortDirection direction = FileBrowserSortDirection::Asc;
    bool operator==(const FileBrowserSortPreference&) const = default;
};

} // namespace merivane::db

namespace merivane::wire {
MERIVANE_DESCRIBE(db::FileBrowserSortColumn) {
    static constexpr auto rename = Rename::LowerCase;
    static constexpr auto variants = wire::variants(
        unit("Name", E::Name),
        unit("Type", E::Type),
        unit("Modified", E::Modified));
};

MERIVANE_DESCRIBE(db::FileBrowserSortDirection) {
    static constexpr auto rename = Rename::LowerCase;
    static constexpr auto variants = wire::variants(unit("Asc", E::Asc), unit("Desc", E::Desc));
};

MERIVANE_DESCRIBE(db::FileBrowserSortPreference) {
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("folder_key", &T::folder_key),
        required("column", &T::column),
        required("direction", &T::direction));
};
} // namespace merivane::wire
