#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/command_app.hpp"
#include "plugins/keychain/keychain_state.hpp"
#include "plugins/keychain/register_commands.hpp"
#include "plugins/keychain/secret_store.hpp"

namespace merivane::keychain {
namespace {

namespace fs = std::filesystem;
using platform::credentials::CredentialStore;

Json secret_json(std::size_t size, std::uint8_t fill = 7) { return Json(std::vector<std::uint8_t>(size, fill)); }

class KeychainCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store sits one folder down, so what a key could reach above it is this test's own.
        base = fs::temp_directory_path() / ("keychain-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        root = base / "home";
        store = std::make_shared<CredentialStore>(root / "data", root / "config" / "credentials.key");
        app = std::make_unique<commands::testing::CommandApp>([](commands::CommandRegistry& r) { register_commands(r); });
        ASSERT_TRUE(app->started());
        app->handle().manage(std::make_shared<KeychainState>(store));
    }
    void TearDown() override {
        app.reset();
        fs::remove_all(base);
    }

    std::optional<std::vector<std::uint8_t>> stored(const std::string& key) {
        auto read = keychain_read_secret(store.get(), key);
        EXPECT_TRUE(read.has_value()) << read.error().render();
        return read ? *read : std::nullopt;
    }

    fs::path base;
    fs::path root;
    std::shared_ptr<CredentialStore> store;
    std::unique_ptr<commands::testing::CommandApp> app;
};

TEST_F(KeychainCommandsTest, SetKeepsTheLastSecretAndDeleteRemovesIt) {
    EXPECT_EQ(app->call("keychain_set_secret", {{"key", "provider:openai"}, {"secret", Json({1, 2, 3})}}).value(), Json());
    EXPECT_EQ(app->call("keychain_set_secret", {{"key", "provider:openai"}, {"secret", Json({4, 5})}}).value(), Json());
    EXPECT_EQ(stored("provider:openai"), (std::vector<std::uint8_t>{4, 5}));

    EXPECT_EQ(app->call("keychain_delete_secret", {{"key", "provider:openai"}}).value(), Json());
    EXPECT_EQ(stored("provider:openai"), std::nullopt);
    // A key that was never stored deletes to null, and reads as nothing rather than failing.
    EXPECT_EQ(app->call("keychain_delete_secret", {{"key", "never-stored"}}).value(), Json());
    EXPECT_EQ(stored("never-stored"), std::nullopt);
}

TEST_F(KeychainCommandsTest, SecretLengthLimits) {
    EXPECT_EQ(app->call("keychain_set_secret", {{"key", "k"}, {"secret", secret_json(2560)}}).value(), Json());
    EXPECT_EQ(stored("k")->size(), 2560u);

    auto too_long = app->call("keychain_set_secret", {{"key", "k"}, {"secret", secret_json(2561, 9)}});
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), Json("Keychain secret must not exceed 2560 bytes"));
    EXPECT_EQ(stored("k"), std::vector<std::uint8_t>(2560, 7)) << "a refused secret leaves the store as it was";

    auto empty = app->call("keychain_set_secret", {{"key", "k"}, {"secret", Json::array()}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), Json("Keychain secret must not be empty"));
}

struct KeyCase {
    std::string name;
    std::string key;
    std::string failure;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeychainKeyRules : public KeychainCommandsTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeychainKeyRules, BothCommandsRefuseTheKeyBeforeTouchingTheStore) {
    const auto& c = GetParam();
    // The key is checked before the secret's length.
    auto set = app->call("keychain_set_secret", {{"key", c.key}, {"secret", secret_json(4000)}});
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), Json(c.failure));
    auto removed = app->call("keychain_delete_secret", {{"key", c.key}});
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), Json(c.failure));
    EXPECT_FALSE(fs::exists(root / "data"));
}

std::vector<KeychainKeyRules::ParamType> keychain_key_rules_keys() {
    return {KeyCase{"Empty", "", "Keychain key must not be empty"},
            KeyCase{"NulFirst", std::string("\0ab", 3), "Keychain key must not contain null characters"},
            KeyCase{"NulInside", std::string("a\0b", 3), "Keychain key must not contain null characters"},
            KeyCase{"NulLast", std::string("ab\0", 3), "Keychain key must not contain null characters"}};
}
INSTANTIATE_TEST_SUITE_P(Keys, KeychainKeyRules, ::testing::ValuesIn(keychain_key_rules_keys()),
                         [](const auto& info) { return info.param.name; });

TEST_F(KeychainCommandsTest, APathLikeKeyStaysInsideTheStore) {
    ASSERT_EQ(app->call("keychain_set_secret", {{"key", "../../x"}, {"secret", Json({1})}}).value(), Json());
    EXPECT_FALSE(fs::exists(root / "x"));
    EXPECT_FALSE(fs::exists(root.parent_path() / "x"));
    std::size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(root / "data")) {
        EXPECT_EQ(e.path().parent_path(), root / "data");
        ++files;
    }
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(stored("../../x"), std::vector<std::uint8_t>{1});
}

TEST_F(KeychainCommandsTest, StoreFailuresReachThePageAsText) {
    store->fail_next("disk full");
    auto set = app->call("keychain_set_secret", {{"key", "k"}, {"secret", Json({1})}});
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), Json("Failed to store keychain secret: disk full"));
    store->fail_next("busy");
    auto removed = app->call("keychain_delete_secret", {{"key", "k"}});
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), Json("Failed to delete keychain secret: busy"));
    store->fail_next("locked");
    auto read = keychain_read_secret(store.get(), "k");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().render(), "Failed to read keychain secret: locked");
}

TEST(KeychainSecretBuffer, ZeroingClearsCapacityToo) {
    std::vector<std::uint8_t> secret(64, 0xAB);
    secret.resize(16);
    const std::uint8_t* data = secret.data();
    zero_secret(secret);
    EXPECT_TRUE(secret.empty());
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(data[i], 0) << i;
}

} // namespace
} // namespace merivane::keychain
