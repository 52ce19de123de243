#include <gtest/gtest.h>

#include "monitoring/dsn.hpp"

namespace merivane::monitoring {
namespace {

struct DsnCase {
    const char* text;
    std::optional<std::string> envelope_url; // nothing: does not parse
};

void PrintTo(const DsnCase& c, std::ostream* os) { *os << c.text; }

class DsnParse : public ::testing::TestWithParam<DsnCase> {};

TEST_P(DsnParse, GivesTheEnvelopeEndpointOrRefuses) {
    auto dsn = Dsn::parse(GetParam().text);
    if (!GetParam().envelope_url) {
        EXPECT_FALSE(dsn.has_value());
        return;
    }
    ASSERT_TRUE(dsn.has_value()) << dsn.error().render();
    EXPECT_EQ(dsn->envelope_url(), *GetParam().envelope_url);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DsnParse,
    ::testing::Values(
        DsnCase{"https://0123456789abcdef0123456789abcdef@o1.ingest.example/4509876543210987",
                "https://o1.ingest.example/api/4509876543210987/envelope/"},
        DsnCase{"https://key@host.example:443/42", "https://host.example/api/42/envelope/"},
        DsnCase{"https://key@host.example:8443/42", "https://host.example:8443/api/42/envelope/"},
        DsnCase{"http://key@127.0.0.1:8080/7", "http://127.0.0.1:8080/api/7/envelope/"},
        DsnCase{"http://key:secret@127.0.0.1:80/7", "http://127.0.0.1/api/7/envelope/"},
        DsnCase{"https://@/", std::nullopt},              // the built-in form with nothing set
        DsnCase{"https://host.example/42", std::nullopt}, // no key
        DsnCase{"https://key@host.example/abc", std::nullopt},
        DsnCase{"https://key@host.example/", std::nullopt},
        DsnCase{"ftp://key@host.example/42", std::nullopt},
        DsnCase{"https://key@host.example:0/42", std::nullopt},
        DsnCase{"https://key@host.example:99999/42", std::nullopt},
        DsnCase{"https://key@host.example/sub/42", std::nullopt},
        DsnCase{"https://k,ey@host.example/42", std::nullopt}, // would split the auth header
        DsnCase{"key@host.example/42", std::nullopt}));

TEST(Dsn, AuthHeaderNamesKeyVersionTimeAndClient) {
    auto dsn = Dsn::parse("http://pub@127.0.0.1:9/3");
    ASSERT_TRUE(dsn.has_value());
    EXPECT_EQ(dsn->auth_header("merivane.native/0.7.62", 1700000000.25),
              "Sentry sentry_key=pub, sentry_version=7, sentry_timestamp=1700000000.250, sentry_client=merivane.native/0.7.62");
    auto with_secret = Dsn::parse("http://pub:hidden@127.0.0.1:9/3");
    ASSERT_TRUE(with_secret.has_value());
    EXPECT_TRUE(with_secret->auth_header("a/1", 1).ends_with(", sentry_secret=hidden"));
}

TEST(Dsn, BuiltInDestinationIsEmptyByDefaultAndDoesNotParse) {
    EXPECT_EQ(builtin_dsn(), "https://@/");
    EXPECT_FALSE(Dsn::parse(builtin_dsn()).has_value());
}

} // namespace
} // namespace merivane::monitoring
