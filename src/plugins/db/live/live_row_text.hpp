#pragma once

#include <optional>
#include <string_view>

#include "types/db/db_events.hpp"

namespace merivane::db {

// A row's JSON text as the server writes a json or jsonb value, read in one pass straight into
// the form pages receive (as `db_live_row_from_text`: numbers as doubles unless a double would
// lose the integer). It takes only the plain texts the server writes for most rows: strings with
// no escape, integers of at most 15 digits, no key given twice, nesting at most 64 deep. None for
// any other text, which the full reader then reads (or refuses).
std::optional<types::events::DbLiveRow> db_live_row_from_plain_text(std::string_view text);

} // namespace merivane::db
