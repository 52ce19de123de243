/*
 * Checks which addresses count as reaching a server on this machine. The table goes through
 * reaches_any_server with a fixed server list, then is_local_host is tested on bare hosts and
 * reaches_server on two parsed URLs. Host and port decide, so https and ws addresses match an http
 * server on the same port.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "support/url/local_server.hpp"

// The own-server test by parsed host and port, against a server of this machine on port 41234.
namespace merivane {
namespace {

struct ReachCase {
    const char* address;
    bool reaches;
};

void PrintTo(const ReachCase& c, std::ostream* os) { *os << '"' << c.address << '"'; }

class ReachesServer : public ::testing::TestWithParam<ReachCase> {};

TEST_P(ReachesServer, ByHostAndPortHoweverSpelled) {
    // The first entry does not parse: it must neither stop the search nor match an address that
    // does not parse either.
    const std::vector<std::string> servers = {"not a url", "http://127.0.0.1:41234"};
    EXPECT_EQ(url::reaches_any_server(GetParam().address, servers), GetParam().reaches);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReachesServer,
    ::testing::Values(
        // The same server under other spellings.
        ReachCase{"http://127.0.0.1:41234/", true}, ReachCase{"http://u:p@127.0.0.1:41234/x", true},
        ReachCase{"http://@127.0.0.1:41234/", true}, ReachCase{"http://localhost:41234/", true},
        ReachCase{"http://LocalHost.:41234/", true}, ReachCase{"http://app.localhost:41234/", true},
        ReachCase{"http://localhost.localdomain:41234/", true}, ReachCase{"http://ip6-localhost:41234/", true},
        ReachCase{"http://0.0.0.0:41234/", true}, ReachCase{"http://0:41234/", true}, ReachCase{"http://127.1:41234/", true},
        ReachCase{"http://0x7f.1:41234/", true}, ReachCase{"http://2130706433:41234/", true},
        ReachCase{"http://127.8.9.10:41234/", true}, ReachCase{"http://[::1]:41234/", true},
        ReachCase{"http://[::]:41234/", true}, ReachCase{"http://[::ffff:127.0.0.1]:41234/", true},
        ReachCase{"http://[0:0:0:0:0:ffff:7f00:2]:41234/", true}, ReachCase{"http://[::ffff:0.0.0.0]:41234/", true},
        ReachCase{"https://localhost:41234/", true}, ReachCase{"ws://127.0.0.1:41234/", true},
        // Other servers.
        ReachCase{"http://127.0.0.1:41235/", false}, ReachCase{"http://127.0.0.1/", false},
        ReachCase{"http://localhost/", false}, ReachCase{"https://127.0.0.1/", false},
        ReachCase{"http://example.com:41234/", false}, ReachCase{"http://notlocalhost:41234/", false},
        ReachCase{"http://localhost.example:41234/", false}, ReachCase{"http://10.0.0.1:41234/", false},
        ReachCase{"http://128.0.0.1:41234/", false}, ReachCase{"http://[::2]:41234/", false},
        ReachCase{"http://[::ffff:10.0.0.1]:41234/", false}, ReachCase{"http://[::127.0.0.1]:41234/", false},
        // Addresses without a host, or that do not parse.
        ReachCase{"data:text/html,<p>x", false}, ReachCase{"about:blank", false}, ReachCase{"127.0.0.1:41234", false},
        ReachCase{"http://[::1:41234/", false}, ReachCase{"", false}));

// Hosts are given as a URL writes them, IPv6 in brackets. One trailing dot is allowed but not two,
// and localhost counts as a suffix only after a dot, so a.b.localhost passes and xlocalhost does
// not.
TEST(LocalHost, NamesAndAddressesOfThisMachine) {
    for (const char* host : {"localhost", "localhost.", "a.b.localhost", "localhost6", "ip6-loopback", "127.0.0.1", "0.0.0.0",
                             "[::1]", "[::]", "[::ffff:7f00:1]"})
        EXPECT_TRUE(url::is_local_host(host)) << host;
    for (const char* host : {"", "localhos", "localhost..", "xlocalhost", "192.168.1.1", "[::1", "[fe80::1]", "[]", "[::ffff:a00:1]"})
        EXPECT_FALSE(url::is_local_host(host)) << host;
}

TEST(LocalHost, AnOpaqueOriginIsNoServer) {
    const auto data = url::parse("data:text/html,x");
    ASSERT_TRUE(data);
    // Both sides are the same URL, so comparing their parts alone would find them equal.
    EXPECT_FALSE(url::reaches_server(*data, *data)) << "two opaque origins are not one server";
}

} // namespace
} // namespace merivane
