#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace merivane::files {

// Up to three snippets around the occurrences (overlapping ones included) of `lower_query` in
// `lower_text`, found by the Z-algorithm over code points: from 20 characters before an
// occurrence to 20 after it, cut from `original` (the text before lower-casing) at the same
// character positions, line feeds turned into spaces. Linear in the text's length.
std::vector<std::string> find_snippets(std::string_view original, std::string_view lower_text,
                                       std::string_view lower_query);

} // namespace merivane::files
