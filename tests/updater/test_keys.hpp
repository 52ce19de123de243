#pragma once

#include <array>
#include <string>
#include <string_view>

// Minisign keys and signatures made in the test, over libsodium.
namespace merivane::updater::testing {

class TestKey {
public:
    // A fresh key; `key_id` fixes the 8-byte key id (random when empty).
    explicit TestKey(std::string key_id = {});

    const std::string& key_id() const { return key_id_; }
    // The base64 of the public key file, as the "pubkey" setting holds it.
    std::string public_key_setting() const;
    // The base64 of a signature file over `data`: pre-hashed ("ED") or legacy ("Ed").
    std::string sign(std::string_view data, bool prehashed = true,
                     std::string_view trusted_comment = "timestamp:1700000000\tfile:update.msi") const;

private:
    std::string key_id_;
    std::array<unsigned char, 32> public_key_{};
    std::array<unsigned char, 64> secret_key_{};
};

} // namespace merivane::updater::testing
