#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include "updater/test_keys.hpp"

namespace merivane::updater::testing {
namespace {

TEST(Minisign, VerifiesBothSignatureFormsAndRefusesEveryAlteration) {
    TestKey key;
    std::string data = "package bytes \x01\x02";
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "pre-hashed" : "legacy");
        auto sig = key.sign(data, prehashed);
        EXPECT_TRUE(verify_minisign(key.public_key_setting(), sig, data));
        EXPECT_FALSE(verify_minisign(key.public_key_setting(), sig, data + "x"));
        EXPECT_FALSE(verify_minisign(key.public_key_setting(), TestKey(key.key_id()).sign(data, prehashed), data))
            << "another key under the same key id";
        EXPECT_FALSE(verify_minisign(TestKey().public_key_setting(), sig, data)) << "another key id";
    }
    // A trusted comment changed after signing breaks the global signature.
    auto sig_file = base64_decode(key.sign(data)).value();
    auto at = sig_file.find("timestamp:");
    sig_file.replace(at, 10, "timestamp:9");
    EXPECT_FALSE(verify_minisign(key.public_key_setting(), base64_encode(sig_file), data));
    EXPECT_FALSE(verify_minisign(key.public_key_setting(), "not base64!", data));
    EXPECT_FALSE(verify_minisign("", key.sign(data), data));
}

} // namespace
} // namespace merivane::updater::testing
