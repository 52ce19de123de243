/*
 * Makes an OpenSSL key pair for one JWS algorithm, publishes the public half as a JWK and signs
 * claims into compact tokens with the private half. The same kid goes into the JWK and the token
 * header, so a client can match the two. The key is held as a void pointer and freed by the
 * destructor.
 */
#include "peers/jwt_signer.hpp"

#include <stdexcept>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "plugins/auth/oidc/jose.hpp"

namespace merivane::auth::testing {

namespace {

EVP_PKEY* as_key(void* p) { return static_cast<EVP_PKEY*>(p); }

// With pad 0 the number takes its shortest form, as used for the RSA n and e. With pad 32 an EC
// coordinate of 31 significant bytes gets a leading zero byte, because a JWK coordinate has the
// full width of the curve.
std::string bn_param(EVP_PKEY* key, const char* name, std::size_t pad = 0) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(pad, BN_num_bytes(bn)));
    BN_bn2binpad(bn, bytes.data(), static_cast<int>(bytes.size()));
    BN_free(bn);
    return jose::base64url_encode(bytes);
}

} // namespace

SigningKey::SigningKey(std::string alg, std::string kid) : alg_(std::move(alg)), kid_(std::move(kid)) {
    // Names other than ES256 get an RSA key, so RS256 and PS256 differ only in the padding that
    // sign() sets.
    key_ = alg_ == "ES256" ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048);
    if (!key_) throw std::runtime_error("cannot make a test key");
}

SigningKey::~SigningKey() { EVP_PKEY_free(as_key(key_)); }

Json SigningKey::public_jwk() const {
    if (alg_ == "ES256") {
        return Json{{"kty", "EC"}, {"crv", "P-256"}, {"kid", kid_}, {"use", "sig"}, {"alg", alg_},
                    {"x", bn_param(as_key(key_), OSSL_PKEY_PARAM_EC_PUB_X, 32)},
                    {"y", bn_param(as_key(key_), OSSL_PKEY_PARAM_EC_PUB_Y, 32)}};
    }
    return Json{{"kty", "RSA"}, {"kid", kid_}, {"use", "sig"}, {"alg", alg_},
                {"n", bn_param(as_key(key_), OSSL_PKEY_PARAM_RSA_N)}, {"e", bn_param(as_key(key_), OSSL_PKEY_PARAM_RSA_E)}};
}

std::string SigningKey::sign(const Json& claims) const {
    Json header{{"alg", alg_}, {"kid", kid_}, {"typ", "JWT"}};
    std::string input = jose::base64url_encode(header.dump()) + "." + jose::base64url_encode(claims.dump());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_DigestSignInit(ctx, &pctx, EVP_sha256(), nullptr, as_key(key_));
    // RSA signing defaults to PKCS#1 v1.5, which is RS256. The PSS settings need the pctx that the
    // init call filled in and must precede the signing calls.
    if (alg_ == "PS256") {
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
    }
    std::size_t len = 0;
    // A null buffer asks for the largest possible size; a DER-encoded ECDSA signature can turn out
    // shorter, hence the resize after signing.
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::vector<std::uint8_t> sig(len);
    EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    sig.resize(len);
    EVP_MD_CTX_free(ctx);
    if (alg_ == "ES256") {
        // OpenSSL gives ECDSA signatures as DER, but JWS wants r and s as two 32-byte big-endian
        // halves, padded with leading zeros.
        const unsigned char* p = sig.data();
        ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
        std::vector<std::uint8_t> raw(64);
        BN_bn2binpad(ECDSA_SIG_get0_r(es), raw.data(), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(es), raw.data() + 32, 32);
        ECDSA_SIG_free(es);
        sig = raw;
    }
    return input + "." + jose::base64url_encode(sig);
}

std::string at_hash(const std::string& alg, const std::string& access_token) {
    // A SHA-256 digest has 32 bytes, so the first 16 are encoded.
    auto digest = jose::alg_digest(alg, access_token).value();
    return jose::base64url_encode(std::span(digest.data(), digest.size() / 2));
}

} // namespace merivane::auth::testing
