#pragma once

#include <string>
#include <string_view>

// How addresses are shown to a person: the security display of an origin and the reading form of
// an escaped URL part. Pure functions, any thread.
namespace merivane::url {

// The display form of an ASCII origin ("https://xn--bcher-kva.example:8443"): scheme, "://", the
// host and a non-default port. A punycode host label is shown in Unicode when the decoded label is
// plain (one script beside ASCII, no invisible or direction-changing characters), else as it is.
// Empty when `origin` is not a parseable http, https, ws or wss origin.
std::string security_display_origin(std::string_view origin);

// Unescapes `%XX` for reading: escaped letters, digits and most symbols become the character,
// while escaped controls, spaces, '%', '/', '\\' and the delimiters that change what a URL means
// ("#&+,;=?") stay escaped. Escaped bytes that form valid UTF-8 become that text, except invisible
// and direction-changing characters; invalid UTF-8 stays escaped.
std::string uridecode_normal(std::string_view text);

} // namespace merivane::url
