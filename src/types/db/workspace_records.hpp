#pragma once

#include <string>

#include "support/json/wire.hpp"
#include "types/shared_enums.hpp"

// Records of the workspace queries that the pages read.
namespace merivane::types {

// One earlier search of a context; `created_at` is the RFC 3339 text the query writes.
struct SearchHistoryEntry {
    std::string id;
    std::string query;
    std::string created_at;
    bool operator==(const SearchHistoryEntry&) const = default;
};

// The sort order chosen for one folder of the file browser.
struct FileBrowserSortPreference {
    std::string folder_key;
    FileBrowserSortColumn column = FileBrowserSortColumn::Name;
    FileBrowserSortDirection direction = FileBrowserSortDirection::Asc;
    bool operator==(const FileBrowserSortPreference&) const = default;
};

} // namespace merivane::types

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::db::types::search_history", Rename::CamelCase);
MERIVANE_DESCRIBE(types::SearchHistoryEntry) {
    static constexpr auto fields =
        wire::fields(required("id", &T::id), required("query", &T::query), required("created_at", &T::created_at));
};
MERIVANE_DESCRIBE(types::FileBrowserSortPreference) {
    static constexpr int line = 37;
    static constexpr std::string_view module = "plugins::db::types::file_browser";
    static constexpr auto fields = wire::fields(
        required("folder_key", &T::folder_key),
        required("column", &T::column),
        required("direction", &T::direction));
};

} // namespace merivane::wire
