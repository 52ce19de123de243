#include "plugins/auth/oidc/provider.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "plugins/auth/auth_error.hpp"
#include "plugins/auth/url.hpp"
#include "support/json/peer_json.hpp"

namespace merivane::auth {

namespace {

constexpr std::uint64_t kMaxProviderBody = 1024 * 1024;

// A failure is marked Transient (worth retrying) or Fatal.
Result<Json> fetch_json(const OidcHttpContext& http, const std::string& url, const char* what) {
    http::Request request;
    request.url = url;
    request.headers = {{"Accept", "application/json"}};
    auto response = http.send(request);
    if (!response) return std::unexpected(auth_error(AuthErrorKind::Transient, http_failure_error(response.error())));
    if (response->status != 200) {
        auto kind = transient_http_status(response->status) ? AuthErrorKind::Transient : AuthErrorKind::Fatal;
        return auth_fail(kind, fmt::format("{} request returned HTTP status {}", what, response->status));
    }
    auto parsed = wire::parse_peer_json_or_discarded(response->body);
    if (parsed.is_discarded() || !parsed.is_object())
        return auth_fail(AuthErrorKind::Fatal, fmt::format("failed to parse {} response", what));
    return parsed;
}

Result<std::string> required_url(const Json& doc, const char* key) {
    if (!doc.contains(key) || !doc[key].is_string()) return fail(fmt::format("provider metadata has no \"{}\"", key));
    auto text = doc[key].get<std::string>();
    if (auto parsed = parse_url(text); !parsed) return fail(Error::wrap(fmt::format("invalid URL in \"{}\"", key), parsed.error()));
    return text;
}

Result<std::optional<std::string>> optional_url(const Json& doc, const char* key) {
    if (!doc.contains(key) || doc[key].is_null()) return std::optional<std::string>();
    return std::optional(TRY(required_url(doc, key)));
}

Result<ProviderMetadata> read_metadata(const Json& doc, const std::string& issuer) {
    ProviderMetadata meta;
    if (!doc.contains("issuer") || !doc["issuer"].is_string()) return fail("provider metadata has no \"issuer\"");
    meta.issuer = doc["issuer"].get<std::string>();
    if (meta.issuer != issuer) return fail("provider metadata issuer does not match the configured issuer");
    meta.authorization_endpoint = TRY(required_url(doc, "authorization_endpoint"));
    meta.token_endpoint = TRY(optional_url(doc, "token_endpoint"));
    meta.userinfo_endpoint = TRY(optional_url(doc, "userinfo_endpoint"));
    meta.jwks_uri = TRY(required_url(doc, "jwks_uri"));
    meta.revocation_endpoint = TRY(optional_url(doc, "revocation_endpoint"));
    const char* algs = "id_token_signing_alg_values_supported";
    if (!doc.contains(algs) || !doc[algs].is_array()) return fail(fmt::format("provider metadata has no \"{}\"", algs));
    for (const auto& alg : doc[algs]) {
        if (!alg.is_string()) return fail(fmt::format("invalid \"{}\"", algs));
        meta.id_token_signing_algs.push_back(alg.get<std::string>());
    }
    return meta;
}

// `failed` classified by its mark (Transient or Fatal), the mark moved outside the context.
std::unexpected<Error> discovery_failure(const Error& failed) {
    auto kind = auth_error_kind(failed).value_or(AuthErrorKind::Fatal);
    const Error& cause = failed.mark() && failed.cause() ? *failed.cause() : failed;
    return auth_fail(kind, "failed to discover OIDC provider", cause);
}

} // namespace

bool transient_http_status(long status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

Error http_failure_error(const http::Failure& failure) {
    switch (failure.kind) {
    case http::ErrorKind::timeout: return Error("request timed out");
    case http::ErrorKind::connect: return Error("connection failed");
    case http::ErrorKind::tls: return Error("TLS handshake failed");
    case http::ErrorKind::too_large: return Error("response is too large");
    case http::ErrorKind::invalid_request: return Error("invalid request");
    case http::ErrorKind::aborted:
    case http::ErrorKind::transfer: break;
    }
    return Error("request failed");
}

http::HttpResult<http::Response> OidcHttpContext::send(http::Request request) const {
    request.timeout = timeout_;
    request.connect_timeout = std::min(request.connect_timeout, timeout_);
    request.follow_redirects = false;
    request.max_body = kMaxProviderBody;
    return http::send(request);
}

Result<AuthConfig> oidc_http_client(const std::string& issuer_url, const std::string& client_id, std::vector<std::string> scopes,
                                    std::chrono::milliseconds timeout) {
    if (issuer_url.size() < 8 || issuer_url.compare(0, 8, "https://") != 0)
        return auth_fail(AuthErrorKind::Fatal, "OAuth issuer must use https://");
    if (auto parsed = parse_url(issuer_url); !parsed) return auth_fail(AuthErrorKind::Fatal, "invalid OAuth issuer URL", parsed.error());
    return AuthConfig{issuer_url, client_id, std::move(scopes), std::make_shared<OidcHttpContext>(timeout)};
}

Result<ProviderMetadata> discover_oidc_provider(const AuthConfig& config, bool force) {
    auto& http = *config.http_client;
    auto guard = http.cache_lock().lock();
    if (!force && http.cache()) return *http.cache();
    if (auto parsed = parse_url(config.issuer_url); !parsed) return auth_fail(AuthErrorKind::Fatal, "invalid OAuth issuer URL", parsed.error());
    auto doc = fetch_json(http, config.issuer_url + "/.well-known/openid-configuration", "discovery");
    if (!doc) return discovery_failure(doc.error());
    auto meta = read_metadata(*doc, config.issuer_url);
    if (!meta) return discovery_failure(auth_error(AuthErrorKind::Fatal, std::move(meta).error()));
    auto jwks = fetch_json(http, meta->jwks_uri, "key set");
    if (!jwks) return discovery_failure(jwks.error());
    if (!jwks->contains("keys") || !(*jwks)["keys"].is_array()) return discovery_failure(auth_error(AuthErrorKind::Fatal, "invalid key set"));
    meta->jwks = std::move(*jwks);
    http.cache() = *meta;
    return std::move(*meta);
}

Result<OidcClient> build_oidc_client(const AuthConfig& config, const std::optional<std::string>& redirect_uri, bool force) {
    auto provider = TRY(discover_oidc_provider(config, force));
    if (redirect_uri) {
        if (auto parsed = parse_url(*redirect_uri); !parsed) return auth_fail(AuthErrorKind::Fatal, "invalid OAuth redirect URL", parsed.error());
    }
    return OidcClient{config.client_id, std::move(provider), redirect_uri};
}

} // namespace merivane::auth
