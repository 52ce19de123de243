#include "support/base64.hpp"

#include <gtest/gtest.h>

namespace merivane::base64 {
namespace {

struct Vector {
    std::string_view bytes;
    std::string_view standard;
    std::string_view url_unpadded;
};

// RFC 4648's vectors, and bytes whose encoding differs between the alphabets.
constexpr Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/", "-_-_"},
    {std::string_view("\0\xff\0", 3), "AP8A", "AP8A"},
};

class Base64Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Base64Vectors, EncodeAndDecodeInBothAlphabets) {
    const auto& v = GetParam();
    EXPECT_EQ(encode(v.bytes), v.standard);
    EXPECT_EQ(encode(v.bytes, Alphabet::Url, Padding::Unpadded), v.url_unpadded);
    EXPECT_EQ(encoded_size(v.bytes.size()), v.standard.size());
    EXPECT_EQ(encoded_size(v.bytes.size(), Padding::Unpadded), v.url_unpadded.size());
    EXPECT_EQ(decode(v.standard), v.bytes);
    EXPECT_EQ(decode(v.standard, Alphabet::Standard, Padding::Either), v.bytes);
    EXPECT_EQ(decode(v.url_unpadded, Alphabet::Url, Padding::Unpadded), v.bytes);
    EXPECT_EQ(decode(v.url_unpadded, Alphabet::Url, Padding::Either), v.bytes);
}

INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Vectors, ::testing::ValuesIn(kVectors));

TEST(Base64, EncodeIntoWritesBlockAfterBlockIntoOneBuffer) {
    std::string out(encoded_size(6) + 1, '\0');
    std::size_t at = encode_into(out.data(), "foo");
    at += encode_into(out.data() + at, "bar");
    out.resize(at);
    EXPECT_EQ(out, "Zm9vYmFy");
}

TEST(Base64, RefusesWhatIsNotExactlyBase64OfTheAskedForm) {
    struct Case {
        std::string_view text;
        Alphabet alphabet;
        Padding padding;
    };
    const Case refused[] = {
        {"Zg", Alphabet::Standard, Padding::Padded},        // padding missing
        {"Zg==", Alphabet::Url, Padding::Unpadded},         // padding not allowed
        {"Zg=", Alphabet::Standard, Padding::Either},       // half a pad
        {"Zh==", Alphabet::Standard, Padding::Padded},      // final bits not zero
        {"Zm9v YmFy", Alphabet::Standard, Padding::Padded}, // a space
        {"Zm9v\n", Alphabet::Standard, Padding::Padded},    // a line end
        {"-_-_", Alphabet::Standard, Padding::Padded},      // the other alphabet
        {"+/+/", Alphabet::Url, Padding::Unpadded},
        {"Z", Alphabet::Standard, Padding::Either},         // one character
        {"Zm9v=", Alphabet::Standard, Padding::Either},     // padding after a whole block
        {"Zg==Zg==", Alphabet::Standard, Padding::Padded},  // padding inside
    };
    for (const auto& c : refused) EXPECT_EQ(decode(c.text, c.alphabet, c.padding), std::nullopt) << c.text;
}

} // namespace
} // namespace merivane::base64
