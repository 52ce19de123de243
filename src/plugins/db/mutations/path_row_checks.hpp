#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugins/db/engine/pg_connection.hpp"
#include "support/result.hpp"

// Small pure checks that several handlers share. None reads the database.
namespace merivane::db {

// A lexical check only: a text that contains NUL or "\", begins or ends with "/", or has an empty,
// "." or ".." segment fails with "<field> must be a portable relative path"; an empty text passes
// when allowed, else "<field> must not be empty". Nothing is trimmed or normalised, and nothing
// here proves that a path joined from it stays under a root: that check belongs where a path is
// joined and opened.
Result<> validate_portable_relative_path(std::string_view text, std::string_view field, bool empty_allowed);

// The "id" texts of the rows of the split removal cascade, in row order; a row whose "id" is
// missing or not a text fails with "canvas split id is invalid".
Result<std::vector<std::string>> read_cascaded_split_ids(const Rows& rows);

// Every character written twice in a row: "1f0" gives "11ff00".
std::string double_color_digits(std::string_view text);

} // namespace merivane::db
