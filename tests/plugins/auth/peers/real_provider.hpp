#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace merivane::auth::testing {

// The real OpenID Connect provider (npm oidc-provider, pinned in tests/support/oidc_provider) in a
// child Node process on 127.0.0.1 over HTTPS with the test certificate.
class RealProvider {
public:
    // Fails when Node or the installed package is missing (scripts/setup installs both).
    static Result<std::unique_ptr<RealProvider>> start(const std::string& subject);
    ~RealProvider();

    const std::string& issuer() const { return issuer_; }

private:
    RealProvider() = default;
    pid_t pid_ = -1;
    std::string issuer_;
    std::filesystem::path log_;
};

// The user's browser: follows the provider's redirects with its cookies and stops at the first
// redirect that leaves the provider; answers that location.
Result<std::string> browser_authorize(const std::string& authorize_url, const std::string& issuer);

} // namespace merivane::auth::testing
