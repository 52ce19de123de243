#pragma once

#include <string_view>

#include "commands/arg_type.hpp"

namespace merivane::commands {

// The argument type of a record read by name. Records with a descriptor are read by the wire
// engine with the record's own failure texts and handed on in their written form; the others are
// taken as any object or array and handed on as given.
ArgType record_reader_for(std::string_view record_name);

} // namespace merivane::commands
