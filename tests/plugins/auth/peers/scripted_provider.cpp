/*
 * Plays an OIDC provider inside the test process, with answers that follow a script the test can
 * change at run time. handle() runs for each request and holds mutex_ while it builds the answer;
 * token() and discovery() are called from it under that lock and take none themselves. The public
 * methods that change or read the script, key and token records use the same mutex, so a change
 * applies to whole answers. A refresh token is accepted while it is in live_refresh_, which the
 * token and revocation endpoints keep up to date.
 */
#include "peers/scripted_provider.hpp"

#include <fmt/format.h>

#include "plugins/auth/oidc/jose.hpp"
#include "plugins/auth/token_data.hpp"
#include "plugins/auth/url.hpp"

namespace merivane::auth::testing {

namespace {

HttpsPeer::Response json_response(int status, const Json& body) { return {status, body.dump()}; }

// emplace keeps the first value when a field is repeated.
std::map<std::string, std::string> form(const std::string& body) {
    std::map<std::string, std::string> out;
    for (auto& [k, v] : query_pairs(body)) out.emplace(k, v);
    return out;
}

} // namespace

ScriptedProvider::ScriptedProvider(std::string alg) : alg_(std::move(alg)) {
    key_ = std::make_shared<SigningKey>(alg_, "key-0");
    // The peer is made last because its handler uses the key and the script. It is also the last
    // member declared, so it is destroyed first, while the state its handler reads still exists.
    peer_ = std::make_unique<HttpsPeer>([this](const HttpsPeer::Request& r) { return handle(r); });
}

void ScriptedProvider::script(const std::function<void(ProviderScript&)>& change) {
    std::lock_guard lock(mutex_);
    // The callback runs under the mutex, which is not recursive, so it must not call other locking
    // methods of this object.
    change(script_);
}

void ScriptedProvider::rotate_key() {
    std::lock_guard lock(mutex_);
    // The old key is dropped, not kept beside the new one. The first rotation gives key-1, and a
    // client that still holds the key-0 set cannot verify tokens signed from then on.
    key_ = std::make_shared<SigningKey>(alg_, fmt::format("key-{}", ++key_counter_));
}

void ScriptedProvider::expect_authorization(std::string nonce, std::string code_challenge) {
    std::lock_guard lock(mutex_);
    nonce_ = std::move(nonce);
    challenge_ = std::move(code_challenge);
}

bool ScriptedProvider::pkce_verified() const {
    std::lock_guard lock(mutex_);
    return pkce_ok_;
}

bool ScriptedProvider::revoked(const std::string& refresh_token) const {
    std::lock_guard lock(mutex_);
    return revoked_.count(refresh_token) > 0;
}

std::string ScriptedProvider::issued_refresh_token() const {
    std::lock_guard lock(mutex_);
    return last_refresh_;
}

Json ScriptedProvider::discovery() const {
    auto base = peer_->base_url();
    Json doc{{"issuer", base},
             {"authorization_endpoint", base + "/auth"},
             {"token_endpoint", base + "/token"},
             {"jwks_uri", base + "/jwks"},
             {"response_types_supported", {"code"}},
             {"subject_types_supported", {"public"}},
             {"id_token_signing_alg_values_supported", {"RS256", "PS256", "ES256"}}};
    if (script_.userinfo_endpoint) doc["userinfo_endpoint"] = base + "/me";
    if (script_.revocation_endpoint) doc["revocation_endpoint"] = base + "/revoke";
    return doc;
}

HttpsPeer::Response ScriptedProvider::handle(const HttpsPeer::Request& request) {
    std::lock_guard lock(mutex_);
    if (request.path == "/.well-known/openid-configuration") {
        if (script_.discovery_status == 302) return {302, "", "text/plain", {{"Location", peer_->base_url() + "/elsewhere"}}};
        if (script_.discovery_status != 200) return {script_.discovery_status, "{}"};
        auto out = json_response(200, discovery());
        // The stall travels in the response, so handle() has returned and released the mutex
        // before the wait begins, and other requests can be answered meanwhile.
        out.stall = script_.discovery_stall;
        return out;
    }
    if (request.path == "/jwks") return json_response(200, Json{{"keys", Json::array({key_->public_jwk()})}});
    if (request.path == "/token") return token(request);
    if (request.path == "/me") {
        if (script_.userinfo_status != 200) return {script_.userinfo_status, "{}"};
        // Without userinfo_sub the answer names the same subject as the ID token; setting it makes
        // the two disagree.
        Json info{{"sub", script_.userinfo_sub.value_or(script_.subject)}};
        if (script_.userinfo_email) info["email"] = *script_.userinfo_email;
        return json_response(200, info);
    }
    if (request.path == "/revoke") {
        auto fields = form(request.body);
        // The token is recorded whether or not it was live, and the answer is 200 in both cases.
        // Erasing it from live_refresh_ makes a later refresh with it fail with invalid_grant.
        revoked_.insert(fields["token"]);
        live_refresh_.erase(fields["token"]);
        return {200, ""};
    }
    return {404, "{}"};
}

HttpsPeer::Response ScriptedProvider::token(const HttpsPeer::Request& request) {
    auto fields = form(request.body);
    // A scripted error comes before the other checks and leaves the counter, the live tokens and
    // the PKCE result as they were.
    if (script_.token_error) return json_response(script_.token_error_status, Json{{"error", *script_.token_error}});
    if (fields["client_id"] != kClientId) return json_response(401, Json{{"error", "invalid_client"}});
    bool refresh = fields["grant_type"] == "refresh_token";
    if (refresh) {
        if (!live_refresh_.count(fields["refresh_token"])) return json_response(400, Json{{"error", "invalid_grant"}});
    } else {
        if (fields["grant_type"] != "authorization_code" || fields["code"].empty()) return json_response(400, Json{{"error", "invalid_request"}});
        // The result is recorded for pkce_verified() and does not decide the answer. A later code
        // exchange overwrites it.
        pkce_ok_ = jose::sha256_base64url(fields["code_verifier"]) == challenge_;
    }
    // One counter numbers both kinds of token: the third grant gives access-token-3 and, if it
    // issues a refresh token, refresh-token-3.
    ++token_counter_;
    std::string access = fmt::format("access-token-{}", token_counter_);
    Json out{{"access_token", access}, {"token_type", "Bearer"}};
    if (script_.expires_in) out["expires_in"] = *script_.expires_in;
    if (!refresh || script_.rotate_refresh_token) {
        // With rotation the used token dies as its successor is issued. Without rotation the
        // answer has no refresh_token field and the old token stays live.
        if (refresh) live_refresh_.erase(fields["refresh_token"]);
        last_refresh_ = fmt::format("refresh-token-{}", token_counter_);
        live_refresh_.insert(last_refresh_);
        out["refresh_token"] = last_refresh_;
    }
    if (!refresh || script_.refresh_id_token) {
        Json claims{{"iss", peer_->base_url()}, {"aud", kClientId}, {"sub", script_.subject},
                    {"iat", unix_now()}, {"exp", unix_now() + 3600},
                    {"at_hash", script_.bad_at_hash ? std::string("AAAAAAAAAAAAAAAAAAAAAA") : at_hash(alg_, access)}};
        // The code grant repeats the nonce given to expect_authorization(). A refreshed ID token
        // has none unless the script sets one.
        if (!refresh && script_.id_token_nonce) claims["nonce"] = nonce_;
        if (refresh && script_.refresh_nonce) claims["nonce"] = *script_.refresh_nonce;
        out["id_token"] = key_->sign(claims);
    }
    return json_response(200, out);
}

} // namespace merivane::auth::testing
