// The libcrypto functions the program calls, linked into the program itself so that it needs no
// libcrypto at start: each opens libcrypto on its first call. Clearing memory and comparing in
// constant time need no library and never open it. A function the program starts to call is added
// here (the link names it). Without the library every other function fails as libcrypto's do
// (a null pointer or 0), and RAND_bytes draws nothing.
// Only the program links this file; libraries and tests use libcrypto directly.

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>

#include "support/on_demand_library.hpp"

namespace {

// Every forwarding function below shares this one object. As a function-local static it is
// constructed when first needed, once even if several threads arrive together, so it does not
// depend on the initialisation order of other globals.
const merivane::OnDemandLibrary& libcrypto() {
    // The name carries the ABI number 3. Functions forwarded below, such as
    // EVP_PKEY_CTX_new_from_name and the OSSL_PARAM_BLD family, first appeared in OpenSSL 3.0, so
    // an older library could not serve them.
    static const merivane::OnDemandLibrary library("libcrypto.so.3", "libcrypto");
    return library;
}

} // namespace

// Binds the shared library object to the general forwarding macro. `params` is the typed parameter
// list and `args` the same names in the same order; both are parenthesised so that their commas
// stay within one macro argument. `otherwise` is the result without the library and has to be a
// value that callers already take as failure: nullptr for pointers, 0 for most status results, and
// -1 for EVP_EncodeBlock, EVP_DecodeBlock and i2d_ECDSA_SIG, which return lengths, so that a
// failure is not read as an empty output.
#define MERIVANE_CRYPTO(ret, name, params, args, otherwise) \
    MERIVANE_ON_DEMAND(libcrypto(), ret, name, params, args, otherwise)
// For functions without a result, so there is no failure value to give. Each use below releases an
// object; when the library is absent the matching constructors return null, so there is nothing to
// release.
#define MERIVANE_CRYPTO_VOID(name, params, args) MERIVANE_ON_DEMAND_VOID(libcrypto(), name, params, args)

// explicit_bzero is used because a compiler may drop a plain memset on a buffer that is not read
// again. C linkage gives the function the very name that callers of the OpenSSL header refer to,
// so the link resolves to this definition.
extern "C" void OPENSSL_cleanse(void* ptr, size_t len) { ::explicit_bzero(ptr, len); }

// Returns 0 when the ranges are equal and a nonzero value otherwise. Unlike memcmp, the result
// says nothing about which range sorts first, so it must not be used for ordering. A length of 0
// compares equal.
extern "C" int CRYPTO_memcmp(const void* in_a, const void* in_b, size_t len) {
    // Reading through volatile keeps the compiler from skipping reads or leaving the loop once the
    // outcome is known.
    const auto* a = static_cast<const volatile unsigned char*>(in_a);
    const auto* b = static_cast<const volatile unsigned char*>(in_b);
    unsigned char diff = 0;
    // Differences are gathered with OR and there is no early exit, so the number of steps depends
    // on the length alone and not on where the ranges differ. Bytes 0x41 and 0x43 give 0x02, and
    // that bit stays set whatever follows.
    for (size_t i = 0; i < len; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff;
}

// OPENSSL_free is a macro that expands to this function with the caller's file and line, so this
// is the name the link asks for.
MERIVANE_CRYPTO_VOID(CRYPTO_free, (void* ptr, const char* file, int line), (ptr, file, line))
MERIVANE_CRYPTO(int, RAND_bytes, (unsigned char* buf, int num), (buf, num), 0)

// Digests and encodings.
MERIVANE_CRYPTO(unsigned char*, SHA256, (const unsigned char* d, size_t n, unsigned char* md), (d, n, md), nullptr)
MERIVANE_CRYPTO(const EVP_MD*, EVP_sha1, (void), (), nullptr)
MERIVANE_CRYPTO(const EVP_MD*, EVP_sha256, (void), (), nullptr)
MERIVANE_CRYPTO(const EVP_MD*, EVP_sha384, (void), (), nullptr)
MERIVANE_CRYPTO(const EVP_MD*, EVP_sha512, (void), (), nullptr)
MERIVANE_CRYPTO(int, EVP_Digest,
                (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type, ENGINE* impl),
                (data, count, md, size, type, impl), 0)
MERIVANE_CRYPTO(EVP_MD_CTX*, EVP_MD_CTX_new, (void), (), nullptr)
MERIVANE_CRYPTO_VOID(EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
MERIVANE_CRYPTO(int, EVP_DigestVerifyInit,
                (EVP_MD_CTX * ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),
                (ctx, pctx, type, e, pkey), 0)
MERIVANE_CRYPTO(int, EVP_DigestVerify,
                (EVP_MD_CTX * ctx, const unsigned char* sigret, size_t siglen, const unsigned char* tbs, size_t tbslen),
                (ctx, sigret, siglen, tbs, tbslen), 0)
MERIVANE_CRYPTO(int, EVP_EncodeBlock, (unsigned char* t, const unsigned char* f, int n), (t, f, n), -1)
MERIVANE_CRYPTO(int, EVP_DecodeBlock, (unsigned char* t, const unsigned char* f, int n), (t, f, n), -1)

// Ciphers.
MERIVANE_CRYPTO(const EVP_CIPHER*, EVP_aes_256_gcm, (void), (), nullptr)
MERIVANE_CRYPTO(EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), (), nullptr)
MERIVANE_CRYPTO_VOID(EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * c), (c))
MERIVANE_CRYPTO(int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * ctx, int type, int arg, void* ptr), (ctx, type, arg, ptr), 0)
MERIVANE_CRYPTO(int, EVP_EncryptInit_ex,
                (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                 const unsigned char* iv),
                (ctx, cipher, impl, key, iv), 0)
MERIVANE_CRYPTO(int, EVP_EncryptUpdate,
                (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
                (ctx, out, outl, in, inl), 0)
MERIVANE_CRYPTO(int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl), (ctx, out, outl), 0)
MERIVANE_CRYPTO(int, EVP_DecryptInit_ex,
                (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                 const unsigned char* iv),
                (ctx, cipher, impl, key, iv), 0)
MERIVANE_CRYPTO(int, EVP_DecryptUpdate,
                (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
                (ctx, out, outl, in, inl), 0)
MERIVANE_CRYPTO(int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* outm, int* outl), (ctx, outm, outl), 0)

// Keys and signatures.
MERIVANE_CRYPTO(BIGNUM*, BN_bin2bn, (const unsigned char* s, int len, BIGNUM* ret), (s, len, ret), nullptr)
MERIVANE_CRYPTO_VOID(BN_free, (BIGNUM * a), (a))
MERIVANE_CRYPTO(ECDSA_SIG*, ECDSA_SIG_new, (void), (), nullptr)
MERIVANE_CRYPTO_VOID(ECDSA_SIG_free, (ECDSA_SIG * sig), (sig))
MERIVANE_CRYPTO(int, ECDSA_SIG_set0, (ECDSA_SIG * sig, BIGNUM* r, BIGNUM* s), (sig, r, s), 0)
MERIVANE_CRYPTO(int, i2d_ECDSA_SIG, (const ECDSA_SIG* a, unsigned char** out), (a, out), -1)
MERIVANE_CRYPTO(EVP_PKEY_CTX*, EVP_PKEY_CTX_new_from_name, (OSSL_LIB_CTX * libctx, const char* name, const char* propquery),
                (libctx, name, propquery), nullptr)
MERIVANE_CRYPTO_VOID(EVP_PKEY_CTX_free, (EVP_PKEY_CTX * ctx), (ctx))
MERIVANE_CRYPTO(int, EVP_PKEY_CTX_set_rsa_padding, (EVP_PKEY_CTX * ctx, int pad_mode), (ctx, pad_mode), 0)
MERIVANE_CRYPTO(int, EVP_PKEY_CTX_set_rsa_pss_saltlen, (EVP_PKEY_CTX * ctx, int saltlen), (ctx, saltlen), 0)
MERIVANE_CRYPTO(int, EVP_PKEY_fromdata_init, (EVP_PKEY_CTX * ctx), (ctx), 0)
MERIVANE_CRYPTO(int, EVP_PKEY_fromdata, (EVP_PKEY_CTX * ctx, EVP_PKEY** ppkey, int selection, OSSL_PARAM param[]),
                (ctx, ppkey, selection, param), 0)
MERIVANE_CRYPTO_VOID(EVP_PKEY_free, (EVP_PKEY * pkey), (pkey))
MERIVANE_CRYPTO(OSSL_PARAM_BLD*, OSSL_PARAM_BLD_new, (void), (), nullptr)
MERIVANE_CRYPTO_VOID(OSSL_PARAM_BLD_free, (OSSL_PARAM_BLD * bld), (bld))
MERIVANE_CRYPTO(int, OSSL_PARAM_BLD_push_BN, (OSSL_PARAM_BLD * bld, const char* key, const BIGNUM* bn), (bld, key, bn), 0)
MERIVANE_CRYPTO(int, OSSL_PARAM_BLD_push_octet_string,
                (OSSL_PARAM_BLD * bld, const char* key, const void* buf, size_t bsize), (bld, key, buf, bsize), 0)
MERIVANE_CRYPTO(int, OSSL_PARAM_BLD_push_utf8_string,
                (OSSL_PARAM_BLD * bld, const char* key, const char* buf, size_t bsize), (bld, key, buf, bsize), 0)
MERIVANE_CRYPTO(OSSL_PARAM*, OSSL_PARAM_BLD_to_param, (OSSL_PARAM_BLD * bld), (bld), nullptr)
MERIVANE_CRYPTO_VOID(OSSL_PARAM_free, (OSSL_PARAM * p), (p))
