#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/async_mutex.hpp"
#include "plugins/auth/auth_state.hpp"
#include "support/http/http.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

// The identity provider: its discovery document and key set, cached for the life of the process.
namespace merivane::auth {

using framework::AsyncMutex;

struct ProviderMetadata {
    std::string issuer;
    std::string authorization_endpoint;
    std::optional<std::string> token_endpoint;
    std::optional<std::string> userinfo_endpoint;
    std::string jwks_uri;
    std::vector<std::string> id_token_signing_algs;
    std::optional<std::string> revocation_endpoint;
    Json jwks;
};

// The HTTP client of every request to the provider (no redirects followed, one time-out for each
// exchange as a whole) and the provider cache. Shared by all copies of the configuration.
// Thread-safe.
class OidcHttpContext {
public:
    explicit OidcHttpContext(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    // Blocking; the request's time-out, redirect and size settings are this client's.
    http::HttpResult<http::Response> send(http::Request request) const;

    // Held across discovery so that concurrent first uses wait for one discovery.
    AsyncMutex& cache_lock() const { return *cache_lock_; }
    // Only with cache_lock held.
    std::optional<ProviderMetadata>& cache() const { return cache_; }

private:
    std::chrono::milliseconds timeout_;
    std::shared_ptr<AsyncMutex> cache_lock_ = AsyncMutex::create();
    mutable std::optional<ProviderMetadata> cache_;
};

// What the OIDC operations use: the provider's metadata, the client id and the redirect URI.
struct OidcClient {
    std::string client_id;
    ProviderMetadata provider;
    std::optional<std::string> redirect_uri;
};

// Checks the issuer ("https://" byte for byte, parseable) and creates the client with an empty cache.
Result<AuthConfig> oidc_http_client(const std::string& issuer_url, const std::string& client_id,
                                    std::vector<std::string> scopes, std::chrono::milliseconds timeout);
// The cached metadata unless `force` or nothing is cached; blocking.
Result<ProviderMetadata> discover_oidc_provider(const AuthConfig& config, bool force);
Result<OidcClient> build_oidc_client(const AuthConfig& config, const std::optional<std::string>& redirect_uri, bool force);

// How a provider answer's HTTP status is classified: 408, 429 and 5xx are transient.
bool transient_http_status(long status);
// A failed exchange, described without URL query, headers or body.
Error http_failure_error(const http::Failure& failure);

} // namespace merivane::auth
