#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Base64 (RFC 4648) in its standard and URL-safe alphabets, on libsodium. Decoding is strict: the
// whole text in the alphabet, no spaces, canonical final bits, padding as asked.
namespace merivane::base64 {

enum class Alphabet { Standard, Url };
enum class Padding {
    Padded,   // written with '=' to a multiple of four; read only so
    Unpadded, // written without; read only without
    Either,   // written with; read with or without
};

std::string encode(std::span<const std::uint8_t> bytes, Alphabet alphabet = Alphabet::Standard,
                   Padding padding = Padding::Padded);
std::string encode(std::string_view bytes, Alphabet alphabet = Alphabet::Standard, Padding padding = Padding::Padded);

// The length of the encoding of `size` bytes.
std::size_t encoded_size(std::size_t size, Padding padding = Padding::Padded);
// Writes the encoding of `bytes` at `out`, which holds encoded_size(bytes.size(), padding) + 1
// characters (the last gets a terminating NUL), and answers how many it wrote before the NUL. For
// callers that encode block after block into one buffer.
std::size_t encode_into(char* out, std::string_view bytes, Alphabet alphabet = Alphabet::Standard,
                        Padding padding = Padding::Padded);

// The bytes of `text`; nothing when it is not base64 of that alphabet and padding.
std::optional<std::string> decode(std::string_view text, Alphabet alphabet = Alphabet::Standard,
                                  Padding padding = Padding::Padded);

} // namespace merivane::base64
