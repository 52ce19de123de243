#pragma once

#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/json/peer_json.hpp"
#include "support/json/wire.hpp"
#include "support/result.hpp"

namespace merivane::types {

// Decodes one row (a JSON object keyed by column name, or an array of the fields in order) as the
// record its descriptor declares.
template <class T>
Result<T> read_row(const Json& row) {
    return wire::read<T>(wire::to_wire_value(row));
}

// Strict read of a list of rows: the first row that fails ends the read; with a context text the
// error is that text with the decoder's error as its cause.
template <class T>
Result<std::vector<T>> read_rows(std::vector<Json> rows, std::string_view context = {}) {
    std::vector<T> out;
    out.reserve(rows.size());
    for (auto& row : rows) {
        auto record = read_row<T>(row);
        if (!record) {
            if (context.empty()) return fail(record.error());
            return fail(merivane::Error::wrap(std::string(context), record.error()));
        }
        out.push_back(std::move(*record));
    }
    return out;
}

} // namespace merivane::types
