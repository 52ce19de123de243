#pragma once

#include <string>

#include "support/json/wire.hpp"

// Records of the workspace queries that the pages read.
namespace merivane::types {

// One earlier search of a context; `created_at` is the RFC 3339 text the query writes.
struct SearchHistoryEntry {
    std::string id;
    std::string query;
    std::string created_at;
};

} // namespace merivane::types

namespace merivane::wire {

MERIVANE_DESCRIBE(types::SearchHistoryEntry) {
    static constexpr std::string_view module = "plugins::db::types::search_history";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields =
        wire::fields(required("id", &T::id), required("query", &T::query), required("created_at", &T::created_at));
};

} // namespace merivane::wire
