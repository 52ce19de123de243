#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "auth_fixture.hpp"
#include "plugins/auth/auth_state.hpp"
#include "plugins/auth/token_store.hpp"
#include "plugins/auth/unconfigured_auth.hpp"
#include "testing/log_capture.hpp"

namespace merivane::auth {
namespace {

namespace fs = std::filesystem;
using testing::kSubject;

TokenData sample_tokens() {
    return TokenData{"access", "refresh", 4102444800, kSubject, kSubject, "nonce", "user@example.com"};
}

class TokenStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = testing::test_root("token-store");
        store = std::make_unique<CredentialStore>(root / "data" / "credentials", root / "config" / "credentials.key");
        marker = root / "data" / "auth" / "logged-out";
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
    std::unique_ptr<CredentialStore> store;
    MarkerPath marker;
};

TEST_F(TokenStoreTest, StoredFormIsCompactOrderedAndAlwaysComplete) {
    TokenData t{"a", std::nullopt, 42, "u", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(encode_token_data(t),
              R"({"accessToken":"a","refreshToken":null,"expiresAt":42,"userId":"u","idTokenSub":null,"idTokenNonce":null,"email":null})");
}

struct DecodeCase {
    std::string name;
    std::string text;
    bool ok;
    std::string failure_part;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
class TokenDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TokenDecode, ReadsWhatItShould) {
    auto decoded = decode_token_data(GetParam().text);
    EXPECT_EQ(decoded.has_value(), GetParam().ok) << (decoded ? "" : decoded.error().render());
    if (!decoded && !GetParam().failure_part.empty()) {
        EXPECT_NE(decoded.error().render().find(GetParam().failure_part), std::string::npos) << decoded.error().render();
    }
}

std::vector<TokenDecode::ParamType> token_decode_texts() {
    return {DecodeCase{"UnknownKeyAndNoEmail", R"({"expiresAt":1,"extra":true,"accessToken":"a"})", true, ""},
            DecodeCase{"NullOptionals", R"({"accessToken":"a","expiresAt":1,"email":null,"userId":null})", true, ""},
            DecodeCase{"ArrayOfSeven", R"(["a",null,5,"u",null,null,null])", true, ""},
            DecodeCase{"MissingExpiresAt", R"({"accessToken":"a"})", false, "expiresAt"},
            DecodeCase{"MissingAccessToken", R"({"expiresAt":1})", false, "accessToken"},
            DecodeCase{"DuplicateKey", R"({"accessToken":"a","accessToken":"b","expiresAt":1})", false, "accessToken"},
            DecodeCase{"FractionalExpiry", R"({"accessToken":"a","expiresAt":1.5})", false, ""},
            DecodeCase{"TrailingText", R"({"accessToken":"a","expiresAt":1} x)", false, ""}};
}
INSTANTIATE_TEST_SUITE_P(Texts, TokenDecode, ::testing::ValuesIn(token_decode_texts()),
    [](const auto& info) { return info.param.name; });

TEST_F(TokenStoreTest, SaveLoadAndTheLogoutMarker) {
    EXPECT_EQ(token_store_load(store.get(), marker).value(), std::nullopt);
    ASSERT_TRUE(token_store_save(store.get(), marker, sample_tokens()));
    EXPECT_EQ(token_store_load(store.get(), marker).value(), sample_tokens());

    // Logout: marker written, credentials gone; a load finds nothing.
    ASSERT_TRUE(token_store_persist_logout(store.get(), marker));
    EXPECT_TRUE(fs::exists(*marker));
    EXPECT_EQ(token_store_load(store.get(), marker).value(), std::nullopt);

    // Credentials that survived a logout (the deletion failed) are deleted by the next load.
    ASSERT_TRUE(store->set("merivane-auth", "tokens", std::vector<std::uint8_t>{'{', '}'}));
    EXPECT_EQ(token_store_load(store.get(), marker).value(), std::nullopt);
    EXPECT_EQ(CredentialStore::kind_of(store->get("merivane-auth", "tokens").error()), CredentialStore::ErrorKind::NoEntry);
    EXPECT_TRUE(fs::exists(*marker));

    // A save ends the durable logout.
    ASSERT_TRUE(token_store_save(store.get(), marker, sample_tokens()));
    EXPECT_FALSE(fs::exists(*marker));
    EXPECT_EQ(token_store_load(store.get(), marker).value(), sample_tokens());
}

TEST_F(TokenStoreTest, FailuresAndTheirTexts) {
    ASSERT_TRUE(store->set("merivane-auth", "tokens", std::vector<std::uint8_t>{'{', '}'}));
    auto undecodable = run_token_store_task("load", [&] { return token_store_load(store.get(), marker); });
    ASSERT_FALSE(undecodable);
    EXPECT_TRUE(undecodable.error().render().starts_with("failed to decode auth tokens from keyring: ")) << undecodable.error().render();
    EXPECT_EQ(auth_error_kind(undecodable.error()), AuthErrorKind::CredentialStoreUnavailable);

    store->fail_next("keyring locked");
    auto unreadable = token_store_load(store.get(), marker);
    EXPECT_EQ(unreadable.error().render(), "failed to read auth tokens from keyring: keyring locked");

    MarkerPath unresolved = fail("failed to resolve auth logout marker path: no home");
    EXPECT_EQ(token_store_load(store.get(), unresolved).error().render(), "failed to resolve auth logout marker path: no home");

    // Too long for the store: nothing changes.
    ASSERT_TRUE(token_store_save(store.get(), marker, sample_tokens()));
    auto big = sample_tokens();
    big.access_token = std::string(2600, 'x');
    EXPECT_TRUE(token_store_save(store.get(), marker, big).error().render().starts_with("failed to save auth tokens to keyring"));
    EXPECT_EQ(token_store_load(store.get(), marker).value(), sample_tokens());

    auto thrown = run_token_store_task("load", []() -> Result<std::optional<TokenData>> { throw std::runtime_error("pool gone"); });
    EXPECT_EQ(thrown.error().render(), "auth token store load task failed: pool gone");
    EXPECT_EQ(auth_error_kind(thrown.error()), std::nullopt);
}

TEST_F(TokenStoreTest, PersistLogoutDoesBothStepsAndReportsOnlyADoubleFailure) {
    merivane::testing::LogCapture log;
    // The marker cannot be written (its folder is a file), the credentials are deleted: success.
    fs::create_directories(root / "data");
    { std::ofstream(root / "data" / "auth") << "not a folder"; }
    ASSERT_TRUE(token_store_save(store.get(), MarkerPath(root / "elsewhere" / "m"), sample_tokens()));
    EXPECT_TRUE(token_store_persist_logout(store.get(), marker));
    EXPECT_TRUE(log.contains("[auth] logout marker was not written, but credentials were deleted: "));
    EXPECT_EQ(CredentialStore::kind_of(store->get("merivane-auth", "tokens").error()), CredentialStore::ErrorKind::NoEntry);

    store->fail_next("keyring locked");
    auto both = token_store_persist_logout(store.get(), marker);
    ASSERT_FALSE(both);
    EXPECT_TRUE(both.error().render().starts_with("failed to persist logout: marker error: failed to create auth logout marker"))
        << both.error().render();
    EXPECT_NE(both.error().render().find("; credential error: failed to delete auth tokens from keyring: keyring locked"), std::string::npos);
}

struct OwnerCase {
    std::string name;
    std::optional<std::string> sub;
    std::optional<std::string> user;
    std::string failure; // empty: ok
};
void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }
class TokenOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(TokenOwner, Rule) {
    TokenData t;
    t.id_token_sub = GetParam().sub;
    t.user_id = GetParam().user;
    auto owner = token_owner_id(t);
    if (GetParam().failure.empty()) {
        ASSERT_TRUE(owner) << owner.error().render();
        EXPECT_EQ(*owner, GetParam().sub ? *GetParam().sub : *GetParam().user);
    } else {
        ASSERT_FALSE(owner);
        EXPECT_TRUE(owner.error().render().starts_with(GetParam().failure)) << owner.error().render();
        EXPECT_EQ(auth_error_kind(owner.error()), AuthErrorKind::InvalidSession);
    }
}

std::vector<TokenOwner::ParamType> token_owner_records() {
    return {OwnerCase{"SubFirst", kSubject, "not-a-uuid", ""},
            OwnerCase{"UserWhenNoSub", std::nullopt, kSubject, ""},
            OwnerCase{"EmptySubHidesUser", "", kSubject, "Auth token owner is missing"},
            OwnerCase{"Neither", std::nullopt, std::nullopt, "Auth token owner is missing"},
            OwnerCase{"LeadingBlank", std::nullopt, std::string(" ") + kSubject, "Auth token owner must be a UUID: "},
            OwnerCase{"NotUuid", "abc", std::nullopt, "Auth token owner must be a UUID: "}};
}
INSTANTIATE_TEST_SUITE_P(Records, TokenOwner, ::testing::ValuesIn(token_owner_records()),
                         [](const auto& info) { return info.param.name; });

TEST(TokenExpiry, MarginOfThirtySeconds) {
    TokenData t;
    t.expires_at = unix_now() + 30;
    EXPECT_TRUE(token_expires_within(t, 30));
    t.expires_at = unix_now() + 32; // a second of slack for a slow clock tick
    EXPECT_FALSE(token_expires_within(t, 30));
    t.expires_at = std::numeric_limits<std::int64_t>::min();
    EXPECT_TRUE(token_expires_within(t, 30));
}

TEST(AuthStateTest, SyncCredentialsAndSessionMatch) {
    auto state = testing::unconfigured_auth_state(std::nullopt);
    auto transient = sync_auth_credentials(*state, kSubject);
    EXPECT_EQ(auth_error_kind(transient.error()), AuthErrorKind::Transient);

    auto tokens = sample_tokens();
    state->with_fields([&](AuthFields& f) {
        auth_state_set_session(f, tokens, AuthSession{AuthSessionStatus::AuthOffline, kSubject, std::nullopt});
    });
    EXPECT_EQ(sync_auth_credentials(*state, kSubject).error().render(), "Auth identity is not available for sync");

    state->with_fields([&](AuthFields& f) {
        auth_state_set_session(f, tokens, AuthSession{AuthSessionStatus::Authenticated, kSubject, std::nullopt});
    });
    auto credentials = sync_auth_credentials(*state, kSubject).value();
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->access_token, "access");
    EXPECT_EQ(credentials->generation, 2u);
    EXPECT_EQ(sync_auth_credentials(*state, "11111111-1111-4111-8111-111111111111").error().render(), "Auth user does not match DB user");
    EXPECT_TRUE(auth_session_matches(*state, *credentials, kSubject));

    // The same user signing in again is another session.
    state->with_fields([&](AuthFields& f) {
        auth_state_set_session(f, tokens, AuthSession{AuthSessionStatus::Authenticated, kSubject, std::nullopt});
    });
    EXPECT_FALSE(auth_session_matches(*state, *credentials, kSubject));

    tokens.expires_at = unix_now() + 30;
    state->with_fields([&](AuthFields& f) {
        auth_state_set_session(f, tokens, AuthSession{AuthSessionStatus::Authenticated, kSubject, std::nullopt});
    });
    EXPECT_EQ(sync_auth_credentials(*state, kSubject).value(), std::nullopt) << "due for refresh";
    EXPECT_FALSE(take_login_slot(*state).has_value());
}

} // namespace
} // namespace merivane::auth
