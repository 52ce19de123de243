#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/config.hpp"

namespace merivane::framework {

// The hash-source of an inline script's exact text: "'sha256-<base64>'".
std::string csp_script_hash(std::string_view script);

// The Content-Security-Policy header value: directives sorted by name, each followed by its
// configured sources. Directives not listed in `untouched` that govern scripts ("script-src")
// also get the hashes and "'nonce-<nonce>'". When "script-src" is absent but "default-src" is
// present, a "script-src" is derived from "default-src" so that the additions apply. An empty
// policy gives an empty string (no header).
std::string build_csp(const CspDirectives& policy, const std::vector<std::string>& untouched,
                      const std::vector<std::string>& script_hashes, std::string_view nonce);

} // namespace merivane::framework
