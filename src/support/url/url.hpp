#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

// A WHATWG URL parser: the basic URL parser without a state override, the host parser (domains
// through UTS #46 in ICU, IPv4 with its hex and octal parts, IPv6, opaque hosts), the
// percent-encode sets and the serialisers. Input is UTF-8; invalid UTF-8 in a host fails, in other
// components its bytes are percent-encoded. Thread-safe, no state.
namespace merivane::url {

struct Url {
    std::string scheme; // lower case, without ':'
    std::string username;
    std::string password;
    std::optional<std::string> host; // serialised: IPv6 in brackets, domains in ASCII
    std::optional<std::uint16_t> port; // absent when it is the scheme's default
    // Path segments; a URL with an opaque path (mailto:, javascript:, data:) has exactly one,
    // which holds the whole path.
    std::vector<std::string> path;
    bool opaque_path = false;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    // The href: the whole URL serialised; with `exclude_fragment`, without the fragment.
    std::string serialize(bool exclude_fragment = false) const;
    std::string path_string() const;
    // The ASCII serialisation of the origin: "scheme://host[:port]" for http, https, ws, wss, ftp;
    // blob: URLs take their inner URL's; everything else is opaque, "null".
    std::string origin() const;
    // host[:port], empty without a host.
    std::string host_and_port() const;

    friend bool operator==(const Url&, const Url&) = default;
};

// Parses `input` against `base` (nullptr: no base). Failures name the step that failed.
Result<Url> parse(std::string_view input, const Url* base = nullptr);
Result<Url> parse(std::string_view input, std::string_view base);

// The scheme's default port, or nothing for a scheme without one.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// UTS #46 ToASCII with the URL Standard's options (non-transitional, bidi and CONTEXTJ checks, no
// hyphen, STD3 or length checks), then the forbidden-domain-code-point check.
Result<std::string> domain_to_ascii(std::string_view domain);

// Parses a host as the URL parser does (`special`: the domain form; else an opaque host).
Result<std::string> parse_host(std::string_view input, bool special);

// Percent-decoding of bytes: "%" and two hex digits become that byte, anything else stays.
std::string percent_decode(std::string_view input);

} // namespace merivane::url
