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

template <>
struct merivane::wire::Describe<merivane::db::FileBrowserSortColumn> {
    using E = merivane::db::FileBrowserSortColumn;
    static constexpr std::string_view name = "FileBrowserSortColumn";
    static constexpr auto rename = wire::Rename::LowerCase;
    static constexpr auto variants =
        std::array{wire::unit("Name", E::Name), wire::unit("Type", E::Type), wire::unit("Modified", E::Modified)};
};

template <>
struct merivane::wire::Describe<merivane::db::FileBrowserSortDirection> {
    using E = merivane::db::FileBrowserSortDirection;
    static constexpr std::string_view name = "FileBrowserSortDirection";
    static constexpr auto rename = wire::Rename::LowerCase;
    static constexpr auto variants = std::array{wire::unit("Asc", E::Asc), wire::unit("Desc", E::Desc)};
};

template <>
struct merivane::wire::Describe<merivane::db::FileBrowserSortPreference> {
    using R = merivane::db::FileBrowserSortPreference;
    static constexpr std::string_view name = "FileBrowserSortPreference";
    static constexpr auto rename = wire::Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        wire::required("folder_key", &R::folder_key),
        wire::required("column", &R::column),
        wire::required("direction", &R::direction),
    };
};
