#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "types/db/db_events.hpp"

namespace merivane::db {

// A row's JSON text as the server writes a json or jsonb value, read in one pass straight into
// the form pages receive (as `db_live_row_from_text`: numbers as doubles unless a double would
// lose the integer). It takes only the plain texts the server writes for most rows: strings with
// no escape, integers of at most 15 digits, no key given twice, nesting at most 64 deep. None for
// any other text, which the full reader then reads (or refuses).
std::optional<types::events::DbLiveRow> db_live_row_from_plain_text(std::string_view text);
// A change object's text straight from such a row text: the row's members with "__op__" set to
// `op` and "__source__" to `source`, written as the wire writer writes the tree the reader above
// makes of the text with those two members set over it. None for a text that is not plain.
std::optional<std::string> db_live_change_text_from_plain_text(std::string_view text, std::string_view op,
                                                               std::string_view source);

} // namespace merivane::db
