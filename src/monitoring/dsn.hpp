#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace merivane::monitoring {

// A crash-report destination: "<scheme>://<public key>[:<secret>]@<host>[:<port>]/<project id>".
class Dsn {
public:
    // Accepts the schemes "http" and "https", a non-empty key and host, a numeric project id.
    static Result<Dsn> parse(std::string_view text);

    const std::string& scheme() const { return scheme_; }
    const std::string& public_key() const { return public_key_; }
    const std::string& host() const { return host_; }
    const std::string& project_id() const { return project_id_; }

    // "<scheme>://<host>[:<port> unless the scheme's default]/api/<project id>/envelope/"
    std::string envelope_url() const;
    // "Sentry sentry_key=<key>, sentry_version=7, sentry_timestamp=<seconds>, sentry_client=<agent>"
    // with ", sentry_secret=<secret>" when the DSN has one.
    std::string auth_header(std::string_view client_agent, double unix_seconds) const;

private:
    std::string scheme_;
    std::string public_key_;
    std::optional<std::string> secret_;
    std::string host_;
    std::optional<std::uint16_t> port_;
    std::string project_id_;
};

// The built-in destination, joined from its three build settings with the scheme "https";
// "https://@/" when they are not set, which does not parse.
std::string builtin_dsn();

} // namespace merivane::monitoring
