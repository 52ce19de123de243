#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace merivane::generated {

// The hash-source form of a content security policy for these script bytes: "'sha256-<base64>'".
std::string csp_sha256_source(std::string_view script);

// The text of every inline <script> element of an HTML page (those without a "src" attribute),
// in document order. Tags inside comments are ignored; an unterminated element runs to the end.
std::vector<std::string_view> inline_scripts(std::string_view html);

} // namespace merivane::generated
