/*
 * Checks minisign signatures with libsodium. verify_minisign decodes the key and signature files
 * from base64, splits them into lines and reads their fixed binary layouts. It then makes two
 * Ed25519 checks with the same key: one over the data or its digest, one over the signature plus
 * the trusted comment. MinisignDigest computes that digest piece by piece, so a caller can hash
 * during a transfer and pass the result in.
 */
#include "updater/minisign.hpp"
#include "support/base64.hpp"

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace merivane::updater {

namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix; the text after it enters the global signature check
// unchanged.
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits at newlines and drops one carriage return before each; a final newline adds no empty
// line. Blank lines in between are kept, so positions hold. The views point into text, which must
// outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

Result<> ensure_sodium() {
    // sodium_init returns 1 when already initialised, so only a negative value is a failure.
    if (sodium_init() < 0) return fail("the signature library failed to start");
    return {};
}

struct PublicKey {
    std::array<unsigned char, kKeyIdBytes> key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

Result<PublicKey> read_public_key(std::string_view file) {
    auto lines = lines_of(file);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return fail("invalid public key: missing comment line");
    auto raw = TRY(base64_decode(lines[1]));
    // 2 algorithm bytes, 8 key id bytes and 32 key bytes make 42. The key is marked "Ed" even when
    // its signatures use the "ED" form.
    if (raw.size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || raw.compare(0, 2, "Ed") != 0)
        return fail("invalid public key");
    PublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, kKeyIdBytes);
    std::memcpy(key.key.data(), raw.data() + 2 + kKeyIdBytes, key.key.size());
    return key;
}

struct Signature {
    bool prehashed = false;
    std::array<unsigned char, kKeyIdBytes> key_id{};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

Result<Signature> read_signature(std::string_view file) {
    auto lines = lines_of(file);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted)) return fail("invalid signature: missing comment line");
    auto raw = TRY(base64_decode(lines[1]));
    // 2 + 8 + 64 = 74 bytes, checked first so that the fixed-size copies below stay inside raw.
    if (raw.size() != 2 + kKeyIdBytes + crypto_sign_BYTES) return fail("invalid signature length");
    Signature sig;
    if (raw.compare(0, 2, "ED") == 0) sig.prehashed = true;
    else if (raw.compare(0, 2, "Ed") != 0) return fail("unsupported signature algorithm");
    std::memcpy(sig.key_id.data(), raw.data() + 2, kKeyIdBytes);
    std::memcpy(sig.signature.data(), raw.data() + 2 + kKeyIdBytes, crypto_sign_BYTES);
    if (!lines[2].starts_with(kTrusted)) return fail("invalid signature: missing trusted comment");
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = TRY(base64_decode(lines[3]));
    if (global.size() != crypto_sign_BYTES) return fail("invalid global signature length");
    std::memcpy(sig.global_signature.data(), global.data(), crypto_sign_BYTES);
    return sig;
}

} // namespace

Result<std::string> base64_decode(std::string_view text) {
    auto bytes = base64::decode(text, base64::Alphabet::Standard, base64::Padding::Either);
    if (!bytes) return fail("invalid base64");
    return std::move(*bytes);
}

std::string base64_encode(std::string_view bytes) { return base64::encode(bytes); }

MinisignDigest::MinisignDigest() {
    // A constructor has no result to return, so a library that cannot start ends the process.
    if (sodium_init() < 0) std::abort();
    // No key, and a 64-byte output; finish must ask for the same length.
    crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void MinisignDigest::update(std::string_view bytes) {
    crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::array<unsigned char, 64> MinisignDigest::finish() {
    std::array<unsigned char, 64> out{};
    crypto_generichash_final(&state_, out.data(), out.size());
    return out;
}

Result<> verify_minisign(std::string_view public_key_b64, std::string_view signature_b64, std::string_view data,
                         const std::array<unsigned char, 64>* prehash) {
    TRY(ensure_sodium());
    auto key_file = TRY(base64_decode(public_key_b64));
    auto key = TRY(read_public_key(key_file));
    auto sig_file = TRY(base64_decode(signature_b64));
    auto sig = TRY(read_signature(sig_file));
    // Comparing the ids gives a wrong key its own message; the proof lies in the two signature
    // checks below.
    if (sig.key_id != key.key_id) return fail("the signature was made by another key");

    const auto* message = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t message_len = data.size();
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    if (sig.prehashed) {
        // The caller's digest is used as given, so it must come from exactly the bytes in data. A
        // legacy signature covers the data itself and ignores the digest.
        if (prehash) std::memcpy(digest.data(), prehash->data(), digest.size());
        else crypto_generichash(digest.data(), digest.size(), message, message_len, nullptr, 0);
        message = digest.data();
        message_len = digest.size();
    }
    if (crypto_sign_verify_detached(sig.signature.data(), message, message_len, key.key.data()) != 0)
        return fail("signature verification failed");

    // The global signature covers the 64 signature bytes followed by the comment text, which ties
    // the comment to this signature.
    std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return fail("trusted comment verification failed");
    return {};
}

} // namespace merivane::updater
