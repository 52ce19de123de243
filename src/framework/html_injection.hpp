#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace merivane::framework {

// Makes a script text safe to place between <script> tags ("</" becomes "<\/"). The result is
// what a page runs and what its hash must be taken of.
std::string escape_inline_script(std::string_view script);

// Inserts one <script nonce="..."> element per script (already escaped), in order, at the top of
// the document's <head>; after <html ...> when there is no head, else at the very start.
std::string inject_head_scripts(std::string_view html, const std::vector<std::string>& scripts,
                                std::string_view nonce);

} // namespace merivane::framework
