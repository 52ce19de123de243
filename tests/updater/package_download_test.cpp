#include "updater/package_download.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <random>

#include "support/env.hpp"
#include "testing/http_server.hpp"
#include "updater/test_keys.hpp"

namespace merivane::updater::testing {
namespace {

using Server = merivane::testing::HttpServer;

// A package of a few MiB sent in small writes, with or without its length announced: without
// it, the buffer grows (and moves) while the received bytes are being hashed.
struct PackageCase {
    const char* name;
    bool announce_length;
    bool prehashed;
    bool tamper; // one byte differs from what was signed
};
void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.name; }

class PackageDownloadTest : public ::testing::TestWithParam<PackageCase> {};

TEST_P(PackageDownloadTest, ReceivedBytesAreWhatIsVerified) {
    const auto& c = GetParam();
    std::string package(5 * 1024 * 1024 + 123, '\0');
    std::mt19937_64 rng(3);
    for (auto& ch : package) ch = static_cast<char>(rng());
    TestKey key;
    const auto signature = key.sign(package, c.prehashed);
    std::string served = package;
    if (c.tamper) served[served.size() / 2] ^= 1;
    auto server = Server::https([&](const Server::Received&) {
        Server::Reply r;
        if (c.announce_length) r.declared_length = static_cast<long long>(served.size());
        r.stream = [&](const std::function<bool(std::string_view)>& write) {
            for (std::size_t at = 0; at < served.size(); at += 7001)
                if (!write(std::string_view(served).substr(at, 7001))) return;
        };
        return r;
    });
    env::set("SSL_CERT_FILE", server->ca_file());
    Release release{"9.9.9", {}, {}, server->base_url() + "/update.msi", signature, std::nullopt};
    const auto public_key = key.public_key_setting();
    CancelSender sender;
    std::uint64_t progressed = 0;
    PackageDownload job{&release, public_key, sender.subscribe()};
    job.on_progress = [&](std::size_t chunk, std::optional<std::uint64_t>) { progressed += chunk; };
    auto bytes = download_verified_package(job);
    if (c.tamper) {
        ASSERT_FALSE(bytes.has_value());
        EXPECT_TRUE(bytes.error().has_mark(kDownloadSignature)) << bytes.error().render();
        EXPECT_FALSE(bytes.error().has_mark(kDownloadNetwork));
    } else {
        ASSERT_TRUE(bytes.has_value());
        EXPECT_TRUE(bytes->view() == package);
    }
    EXPECT_EQ(progressed, served.size());
}

const PackageCase kPackageCases[] = {
    {"announced, pre-hashed", true, true, false},
    {"streamed to the end, pre-hashed", false, true, false},
    {"streamed to the end, legacy", false, false, false},
    {"announced, pre-hashed, tampered", true, true, true},
    {"streamed to the end, pre-hashed, tampered", false, true, true},
};
INSTANTIATE_TEST_SUITE_P(Packages, PackageDownloadTest, ::testing::ValuesIn(kPackageCases),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

} // namespace
} // namespace merivane::updater::testing
