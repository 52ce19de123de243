/*
 * Splits compact JWTs, picks the matching key from a key set and checks the signature with
 * OpenSSL. parse_jwt yields the parts unverified; verify_jwt_signature then tests the algorithm,
 * has select_jwk find the key and jwk_to_pkey convert it, and lets EVP decide. The algorithm's
 * name settles the key type, the digest, the padding and the signature's form. Claims such as
 * issuer or expiry are decoded but not judged here.
 */
#include "plugins/auth/oidc/jose.hpp"
#include "support/base64.hpp"
#include "support/json/peer_json.hpp"

#include <algorithm>
#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

namespace merivane::auth::jose {

namespace {


// Makes the OpenSSL free function part of the type, so each early return below releases its
// objects without further code.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// A member of another type gives the same error as a missing one.
Result<std::string> json_text(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return fail(fmt::format("JWK is missing \"{}\"", key));
    return object[key].get<std::string>();
}

// Reads the bytes as a big-endian number. Null means that OpenSSL failed, and callers must test
// for it.
BnPtr bignum(const std::vector<std::uint8_t>& bytes) {
    return BnPtr(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// The builder only refers to the numbers and bytes pushed into it until OSSL_PARAM_BLD_to_param
// copies them, so the caller must keep those alive until this call.
Result<PkeyPtr> pkey_from_params(const char* type, OSSL_PARAM_BLD* bld) {
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return fail("JWK cannot be loaded");
    return PkeyPtr(key);
}

Result<PkeyPtr> jwk_to_pkey(const Json& jwk) {
    auto kty = TRY(json_text(jwk, "kty"));
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld) return fail("JWK cannot be loaded");
    if (kty == "RSA") {
        // Modulus and exponent are big-endian base64url: the common exponent "AQAB" decodes to 01
        // 00 01, which is 65537.
        auto n = TRY(base64url_decode(TRY(json_text(jwk, "n"))));
        auto e = TRY(base64url_decode(TRY(json_text(jwk, "e"))));
        BnPtr bn_n = bignum(n), bn_e = bignum(e);
        if (!bn_n || !bn_e || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) != 1 ||
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()) != 1)
            return fail("JWK cannot be loaded");
        return pkey_from_params("RSA", bld.get());
    }
    if (kty == "EC") {
        if (TRY(json_text(jwk, "crv")) != "P-256") return fail("JWK curve is not supported");
        auto x = TRY(base64url_decode(TRY(json_text(jwk, "x"))));
        auto y = TRY(base64url_decode(TRY(json_text(jwk, "y"))));
        // P-256 coordinates keep their leading zeros and so have 32 bytes each. A shorter x would
        // shift y inside the point built below.
        if (x.size() != 32 || y.size() != 32) return fail("JWK cannot be loaded");
        // The uncompressed form of a point: the byte 04, then x, then y, 65 bytes in all.
        std::vector<std::uint8_t> point{0x04};
        point.insert(point.end(), x.begin(), x.end());
        point.insert(point.end(), y.begin(), y.end());
        // OpenSSL knows P-256 as "prime256v1".
        if (OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
            OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1)
            return fail("JWK cannot be loaded");
        return pkey_from_params("EC", bld.get());
    }
    return fail("JWK key type is not supported");
}

// Also serves as the list of supported algorithms: nullptr means unsupported, as for "none" or
// "ES384".
const char* key_type_for(std::string_view alg) {
    if (alg == "RS256" || alg == "RS384" || alg == "RS512" || alg == "PS256" || alg == "PS384" || alg == "PS512") return "RSA";
    if (alg == "ES256") return "EC";
    return nullptr;
}

// Looks only at the ending, so "HS256" gets SHA-256 too. Callers must therefore also ask
// key_type_for.
const EVP_MD* digest_for(std::string_view alg) {
    if (alg.ends_with("256")) return EVP_sha256();
    if (alg.ends_with("384")) return EVP_sha384();
    if (alg.ends_with("512")) return EVP_sha512();
    return nullptr;
}

// ES256 signatures are r || s; OpenSSL wants DER.
Result<std::vector<std::uint8_t>> ecdsa_der(const std::vector<std::uint8_t>& raw) {
    if (raw.size() != 64) return fail("invalid ES256 signature length");
    EcdsaSigPtr sig(ECDSA_SIG_new());
    // r is the first 32 bytes and s the last 32; the length test above keeps both reads inside the
    // buffer.
    BIGNUM* r = BN_bin2bn(raw.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s when it succeeds, and sig then frees them. On the
    // failing path they are still ours; BN_free accepts null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return fail("invalid ES256 signature");
    }
    // A null pointer makes i2d_ECDSA_SIG allocate the buffer, which must be copied and then
    // released with OPENSSL_free.
    unsigned char* der = nullptr;
    int len = i2d_ECDSA_SIG(sig.get(), &der);
    if (len <= 0) return fail("invalid ES256 signature");
    std::vector<std::uint8_t> out(der, der + len);
    OPENSSL_free(der);
    return out;
}

} // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    return base64::encode(bytes, base64::Alphabet::Url, base64::Padding::Unpadded);
}

Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
    // Accepts input with or without padding, although base64url_encode writes none.
    auto bytes = base64::decode(text, base64::Alphabet::Url, base64::Padding::Either);
    if (!bytes) return fail("invalid base64url");
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::string random_token(std::size_t bytes) {
    std::vector<std::uint8_t> buffer(bytes);
    // Callers use the result as an unguessable value, so there is nothing useful to return when
    // randomness fails.
    if (RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1) panic("the system's random source failed");
    return base64url_encode(buffer);
}

std::string sha256_base64url(std::string_view text) {
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    // The 32 digest bytes become 43 characters.
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base64url_encode(std::span(digest, sizeof digest));
}

Result<Jwt> parse_jwt(std::string_view compact) {
    auto first = compact.find('.');
    // Exactly two dots are required: "a.b.c" passes, "a.b" and "a.b.c.d" fail. If the first dot is
    // missing, npos is carried on to the test below.
    auto second = first == std::string_view::npos ? first : compact.find('.', first + 1);
    if (second == std::string_view::npos || compact.find('.', second + 1) != std::string_view::npos)
        return fail("ID token is not a compact JWS");
    // Valid JSON that is not an object, such as "[1]", is refused, so later code can look up
    // members directly.
    auto decode_json = [](std::string_view part, const char* what) -> Result<Json> {
        auto bytes = base64url_decode(part);
        if (!bytes) return fail(Error::wrap(fmt::format("invalid JWT {}", what), bytes.error()));
        auto parsed = wire::parse_peer_json_or_discarded(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (parsed.is_discarded() || !parsed.is_object()) return fail(fmt::format("invalid JWT {}", what));
        return parsed;
    };
    Jwt jwt;
    jwt.header = TRY(decode_json(compact.substr(0, first), "header"));
    // For "aa.bbb.cc" first is 2 and second is 6, so the claims start at 3 and have 6 - 2 - 1 = 3
    // characters.
    jwt.claims = TRY(decode_json(compact.substr(first + 1, second - first - 1), "claims"));
    // The signature covers the encoded text, and writing the parsed JSON out again could change
    // its bytes.
    jwt.signing_input = std::string(compact.substr(0, second));
    auto signature = base64url_decode(compact.substr(second + 1));
    if (!signature) return fail(Error::wrap("invalid JWT signature", signature.error()));
    jwt.signature = std::move(*signature);
    return jwt;
}

Result<Json> select_jwk(const Json& jwks, const Json& header, std::string_view alg) {
    const char* kty = key_type_for(alg);
    if (!kty) return fail(fmt::format("unsupported signature algorithm {}", alg));
    // A set without a "keys" array is reported like one without a fitting key, so the caller can
    // react to both by the same mark.
    if (!jwks.is_object() || !jwks.contains("keys") || !jwks["keys"].is_array()) return fail(Error::marked(kNoMatchingKeyMark, Error(std::string(kNoMatchingKey))));
    std::optional<std::string> kid;
    // Without a text "kid" in the header, the first key that passes the other tests is taken.
    if (header.contains("kid") && header["kid"].is_string()) kid = header["kid"].get<std::string>();
    for (const auto& key : jwks["keys"]) {
        if (!key.is_object() || key.value("kty", "") != kty) continue;
        if (kid && key.value("kid", "") != *kid) continue;
        // "use" and "alg" are optional in a key, so only a contradicting value rules it out. For
        // RS256 and kid "a", an RSA key "a" with use "enc" is skipped, and a later RSA key "a"
        // without "use" is chosen.
        if (key.contains("use") && key["use"] != "sig") continue;
        if (key.contains("alg") && key["alg"] != alg) continue;
        if (kty == std::string_view("EC") && key.value("crv", "") != "P-256") continue;
        return key;
    }
    return fail(Error::marked(kNoMatchingKeyMark, Error(std::string(kNoMatchingKey))));
}

Result<> verify_jwt_signature(const Jwt& jwt, const Json& jwks, const std::vector<std::string>& allowed_algs) {
    if (!jwt.header.contains("alg") || !jwt.header["alg"].is_string()) return fail("ID token header has no signing algorithm");
    auto alg = jwt.header["alg"].get<std::string>();
    // The name comes from the token, which is still unverified, so the caller's list decides
    // before a key is chosen. The second test drops listed names this code cannot handle and
    // ensures that digest_for finds a digest below.
    if (std::find(allowed_algs.begin(), allowed_algs.end(), alg) == allowed_algs.end() || !key_type_for(alg))
        return fail(fmt::format("ID token signing algorithm {} is not allowed", alg));
    auto jwk = TRY(select_jwk(jwks, jwt.header, alg));
    auto key = TRY(jwk_to_pkey(jwk));
    std::vector<std::uint8_t> signature = jwt.signature;
    // RSA signatures go to OpenSSL as they are; only ES256 needs converting.
    if (alg == "ES256") signature = TRY(ecdsa_der(jwt.signature));

    MdCtxPtr ctx(EVP_MD_CTX_new());
    // Belongs to ctx once the init call has set it, so it must not be freed separately.
    EVP_PKEY_CTX* pctx = nullptr;
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, digest_for(alg), nullptr, key.get()) != 1)
        return fail("signature verification failed");
    // PSS has to be set after the init call, which supplies pctx. The salt is as long as the
    // digest, 32 bytes for PS256. The RS algorithms keep OpenSSL's default, PKCS #1 v1.5.
    if (alg.starts_with("PS")) {
        if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1)
            return fail("signature verification failed");
    }
    int ok = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                              reinterpret_cast<const unsigned char*>(jwt.signing_input.data()), jwt.signing_input.size());
    // OpenSSL answers 1 for a match, 0 for a mismatch and possibly a negative number for an error,
    // so only 1 may pass.
    if (ok != 1) return fail("signature verification failed");
    return {};
}

Result<std::vector<std::uint8_t>> alg_digest(std::string_view alg, std::string_view text) {
    const EVP_MD* md = digest_for(alg);
    if (!md || !key_type_for(alg)) return fail(fmt::format("unsupported signature algorithm {}", alg));
    // Sized for the largest digest, then cut to the real length: 32 bytes for RS256, 48 for RS384.
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), out.data(), &len, md, nullptr) != 1) return fail("digest failed");
    out.resize(len);
    return out;
}

} // namespace merivane::auth::jose
