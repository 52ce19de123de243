#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

// Absolute URLs as sign-in needs them: scheme, host, port and query. Stateless.
namespace merivane::auth {

struct Url {
    std::string scheme; // lower case
    std::string host;   // lower case; IPv6 literals keep their brackets
    std::optional<std::uint16_t> port;
    std::string path;
    std::string query; // without "?"

    // The explicit port, else the scheme's default (http/ws 80, https/wss 443, ftp 21).
    std::optional<std::uint16_t> port_or_default() const;
};

// Parse errors never quote the text: it may carry a code or a state.
Result<Url> parse_url(std::string_view text);

// The query's pairs, form-decoded ("+" is a space), in order.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);

// application/x-www-form-urlencoded: unreserved bytes kept, a space as "+", others %XX.
std::string form_urlencode(std::string_view text);
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);

} // namespace merivane::auth
