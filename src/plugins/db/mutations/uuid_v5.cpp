/*
 * Builds a name-based UUID from the SHA-1 of the namespace bytes followed by the name, so equal
 * inputs give equal ids.
 */
#include "plugins/db/mutations/uuid_v5.hpp"

#include <openssl/evp.h>

#include "support/panic.hpp"

namespace merivane::db {

std::string uuid_v5(const wire::Uuid& name_space, std::string_view name) {
    std::string input(name_space.bytes.begin(), name_space.bytes.end());
    input += name;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr) != 1 || size < 16)
        panic("SHA-1 digest failed");

    wire::Uuid out;
    // Only the first 16 of the 20 digest bytes are used.
    for (std::size_t i = 0; i < out.bytes.size(); ++i) out.bytes[i] = digest[i];
    // The high half becomes version 5: 0xAB turns into 0x5B.
    out.bytes[6] = static_cast<std::uint8_t>((out.bytes[6] & 0x0F) | 0x50);
    out.bytes[8] = static_cast<std::uint8_t>((out.bytes[8] & 0x3F) | 0x80);
    return out.to_string();
}

} // namespace merivane::db
