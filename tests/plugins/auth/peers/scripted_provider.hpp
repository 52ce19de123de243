#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "peers/https_peer.hpp"
#include "peers/jwt_signer.hpp"

namespace merivane::auth::testing {

inline constexpr const char* kSubject = "7d0f6a52-3b8e-4c1a-9f2d-5e6b7a8c9d01";
inline constexpr const char* kClientId = "merivane-desktop";

// What the scripted provider does; tests change it between steps.
struct ProviderScript {
    int discovery_status = 200;
    std::chrono::milliseconds discovery_stall{0};
    bool revocation_endpoint = true;
    bool userinfo_endpoint = true;
    int userinfo_status = 200;
    std::optional<std::string> userinfo_email = "  user@example.com  ";
    std::optional<std::string> userinfo_sub; // default: the subject
    std::optional<std::string> token_error;  // an OAuth error answer of the token endpoint
    int token_error_status = 400;
    std::optional<std::int64_t> expires_in = 3600;
    bool id_token_nonce = true;           // the code grant's ID token carries the nonce
    bool bad_at_hash = false;
    bool refresh_id_token = true;          // the refresh grant answers an ID token
    std::optional<std::string> refresh_nonce; // a nonce in the refreshed ID token
    bool rotate_refresh_token = true;
    std::string subject = kSubject;
};

// The identity provider's faults and details that the real one will not show: a small OIDC
// provider over HttpsPeer with scripted answers and rotating keys.
class ScriptedProvider {
public:
    explicit ScriptedProvider(std::string alg = "RS256");

    std::string issuer() const { return peer_->base_url(); }
    HttpsPeer& peer() { return *peer_; }

    void script(const std::function<void(ProviderScript&)>& change);
    // Signs with a new key from now on; the key set holds only the new key.
    void rotate_key();
    // The nonce and PKCE challenge of the authorization the test played.
    void expect_authorization(std::string nonce, std::string code_challenge);
    bool pkce_verified() const;
    bool revoked(const std::string& refresh_token) const;
    std::string issued_refresh_token() const;

private:
    HttpsPeer::Response handle(const HttpsPeer::Request& request);
    HttpsPeer::Response token(const HttpsPeer::Request& request);
    Json discovery() const;

    mutable std::mutex mutex_;
    ProviderScript script_;
    std::string alg_;
    std::shared_ptr<SigningKey> key_;
    int key_counter_ = 0;
    int token_counter_ = 0;
    std::string nonce_, challenge_;
    bool pkce_ok_ = false;
    std::set<std::string> live_refresh_, revoked_;
    std::string last_refresh_;
    std::unique_ptr<HttpsPeer> peer_;
};

} // namespace merivane::auth::testing
