#include "updater/test_keys.hpp"

#include <sodium.h>

#include <cstdlib>

#include "updater/minisign.hpp"

namespace merivane::updater::testing {

TestKey::TestKey(std::string key_id) : key_id_(std::move(key_id)) {
    if (sodium_init() < 0) std::abort();
    if (key_id_.empty()) {
        key_id_.resize(8);
        randombytes_buf(key_id_.data(), key_id_.size());
    }
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
}

std::string TestKey::public_key_setting() const {
    std::string raw = "Ed" + key_id_ + std::string(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
    std::string file = "untrusted comment: minisign public key\n" + base64_encode(raw) + "\n";
    return base64_encode(file);
}

std::string TestKey::sign(std::string_view data, bool prehashed, std::string_view trusted_comment) const {
    std::string message(data);
    if (prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
        message.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key_.data());
    std::string sig_text(reinterpret_cast<const char*>(sig), sizeof sig);
    std::string global_message = sig_text + std::string(trusted_comment);
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), secret_key_.data());
    std::string file = "untrusted comment: signature from minisign secret key\n" +
                       base64_encode(std::string(prehashed ? "ED" : "Ed") + key_id_ + sig_text) + "\n" +
                       "trusted comment: " + std::string(trusted_comment) + "\n" +
                       base64_encode(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
    return base64_encode(file);
}

} // namespace merivane::updater::testing
