#pragma once

#include "types/db/row_reader.hpp"

namespace merivane::db {

// The row readers are shared with the features that read the same rows.
using types::read_row;
using types::read_rows;

} // namespace merivane::db
