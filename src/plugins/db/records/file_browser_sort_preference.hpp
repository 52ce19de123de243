#pragma once

#include "types/db/workspace_records.hpp"

namespace merivane::db {

// The record the worker reads a stored preference into is the one the command answers with.
using types::FileBrowserSortColumn;
using types::FileBrowserSortDirection;
using types::FileBrowserSortPreference;

} // namespace merivane::db
