#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/url/url.hpp"

// Whether an address reaches a server of this machine, by its parsed host and port: the test that
// keeps pages off the program's own servers, however the address is spelled.
namespace merivane::url {

// Whether a host as the parser serialises it names this machine: "localhost" and the names under
// it (with or without the final dot) and the system's other loopback names, an IPv4 address in
// 127.0.0.0/8 or 0.0.0.0/8, the IPv6 loopback and unspecified addresses, and the IPv4-mapped forms
// of those IPv4 addresses.
bool is_local_host(std::string_view host);

// Whether `address` reaches the server at `server` (an origin such as "http://127.0.0.1:8080"):
// the same origin, or both hosts local with one port (a scheme's default when none is written).
// User-info and the scheme's case do not matter, the parser having dropped and folded them.
bool reaches_server(const Url& address, const Url& server);

// Whether `address` parses and reaches one of `servers` (origins); a server that does not parse
// is skipped.
bool reaches_any_server(std::string_view address, const std::vector<std::string>& servers);

} // namespace merivane::url
