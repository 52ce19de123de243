#include "support/base64.hpp"

#include <sodium.h>

namespace merivane::base64 {
namespace {

int sodium_variant(Alphabet alphabet, bool padded) {
    if (alphabet == Alphabet::Url) return padded ? sodium_base64_VARIANT_URLSAFE : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    return padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
}

bool decode_as(std::string_view text, int variant, std::string& out) {
    out.resize(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, variant) != 0 ||
        end != text.data() + text.size())
        return false;
    out.resize(length);
    return true;
}

} // namespace

std::size_t encoded_size(std::size_t size, Padding padding) {
    return padding == Padding::Unpadded ? size / 3 * 4 + (size % 3 == 0 ? 0 : size % 3 + 1) : (size + 2) / 3 * 4;
}

std::size_t encode_into(char* out, std::string_view bytes, Alphabet alphabet, Padding padding) {
    const std::size_t size = encoded_size(bytes.size(), padding);
    sodium_bin2base64(out, size + 1, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_variant(alphabet, padding != Padding::Unpadded));
    return size;
}

std::string encode(std::string_view bytes, Alphabet alphabet, Padding padding) {
    std::string out(encoded_size(bytes.size(), padding), '\0');
    // The string's own terminator takes the NUL.
    encode_into(out.data(), bytes, alphabet, padding);
    return out;
}

std::string encode(std::span<const std::uint8_t> bytes, Alphabet alphabet, Padding padding) {
    return encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), alphabet, padding);
}

std::optional<std::string> decode(std::string_view text, Alphabet alphabet, Padding padding) {
    std::string out;
    if (padding != Padding::Unpadded && decode_as(text, sodium_variant(alphabet, true), out)) return out;
    if (padding != Padding::Padded && decode_as(text, sodium_variant(alphabet, false), out)) return out;
    return std::nullopt;
}

} // namespace merivane::base64
