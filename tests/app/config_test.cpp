/*
 * Checks how the API configuration is read from environment variables: the defaults, the trimming,
 * and which error is reported when several values are bad. The environment belongs to the whole
 * process, so a fixture saves and clears the variables before each table row and puts them back
 * afterwards. The last test works on a single variable without the fixture and tidies up itself.
 */
#include "app/config.hpp"

#include <gtest/gtest.h>

#include "support/env.hpp"

namespace merivane::app {
namespace {

// The fixture clears exactly these. A variable the configuration reads but this list lacks would
// let the machine's own value into the cases.
constexpr const char* variables[] = {"MERIVANE_API_URL", "MERIVANE_AUTH_ISSUER_URL", "MERIVANE_AUTH_CLIENT_ID",
                                     "MERIVANE_TEST_ONLY"};

struct ConfigCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> set;
    // Expected api_config_from_env(): the three values, or the error text.
    std::optional<ApiConfig> config;
    // Compared only when config is empty; rows that expect a config leave it blank.
    std::string error;
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ApiConfigFromEnv : public ::testing::TestWithParam<ConfigCase> {
protected:
    void SetUp() override {
        // The comma makes both calls the loop body. Each value is saved before its variable is
        // unset; the other way round the original would be lost.
        for (const char* v : variables) saved_.emplace_back(v, env::get(v)), env::unset(v);
    }
    void TearDown() override {
        // A variable that was absent is unset, not set to an empty string, because the two differ
        // here: absent gives the default, blank gives an error.
        for (auto& [name, value] : saved_) value ? env::set(name, *value) : env::unset(name);
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_P(ApiConfigFromEnv, ReadsTrimsAndReportsTheFirstError) {
    // SetUp has already cleared the list, so the row's own variables are the only ones of it
    // present.
    for (auto& [name, value] : GetParam().set) env::set(name, value);
    auto config = api_config_from_env();
    if (GetParam().config) {
        ASSERT_TRUE(config.has_value()) << config.error().render();
        EXPECT_EQ(config->api_base_url, GetParam().config->api_base_url);
        EXPECT_EQ(config->auth_issuer_url, GetParam().config->auth_issuer_url);
        EXPECT_EQ(config->auth_client_id, GetParam().config->auth_client_id);
    } else {
        ASSERT_FALSE(config.has_value());
        EXPECT_EQ(config.error().render(), GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ApiConfigFromEnv,
    ::testing::Values(
        ConfigCase{"defaults",
                   {},
                   ApiConfig{"https://api.merivane.app", "https://auth.merivane.app", "merivane-desktop"},
                   ""},
        ConfigCase{"trailing_slashes_and_spaces",
                   {{"MERIVANE_API_URL", "  https://api.example.test// "}, {"MERIVANE_AUTH_CLIENT_ID", "\tid\n"}},
                   ApiConfig{"https://api.example.test", "https://auth.merivane.app", "id"},
                   ""},
        ConfigCase{"slash_only_url", {{"MERIVANE_API_URL", "/"}}, std::nullopt,
                   "required config URL MERIVANE_API_URL is empty"},
        ConfigCase{"blank_url_does_not_fall_back", {{"MERIVANE_AUTH_ISSUER_URL", "   "}}, std::nullopt,
                   "required config value MERIVANE_AUTH_ISSUER_URL is not set"},
        ConfigCase{"blank_client_id", {{"MERIVANE_AUTH_CLIENT_ID", "   "}}, std::nullopt,
                   "required config value MERIVANE_AUTH_CLIENT_ID is not set"},
        ConfigCase{"first_error_wins",
                   {{"MERIVANE_API_URL", "//"}, {"MERIVANE_AUTH_CLIENT_ID", ""}},
                   std::nullopt,
                   "required config URL MERIVANE_API_URL is empty"},
        ConfigCase{"invalid_utf8_uses_default",
                   {{"MERIVANE_API_URL", "https://\xff"}},
                   ApiConfig{"https://api.merivane.app", "https://auth.merivane.app", "merivane-desktop"},
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigValue, VariableWithoutDefaultMustBeSet) {
    // No fixture runs for this test, so it clears the variable itself before relying on its
    // absence.
    env::unset("MERIVANE_TEST_ONLY");
    auto value = config_value("MERIVANE_TEST_ONLY");
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().render(), "required config value MERIVANE_TEST_ONLY is not set");
    env::set("MERIVANE_TEST_ONLY", " v ");
    EXPECT_EQ(*config_value("MERIVANE_TEST_ONLY"), "v");
    env::unset("MERIVANE_TEST_ONLY");
}

} // namespace
} // namespace merivane::app
