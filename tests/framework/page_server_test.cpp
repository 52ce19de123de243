/*
 * Checks how the page server turns a request target into an answer: the asset it finds, the
 * scripts it puts into a page and the digests its content security policy lists. Each test builds
 * a server from an in-memory asset table, the shared policy and a list of init scripts, then looks
 * at the status, body and policy of what it serves.
 */
#include "framework/page_server.hpp"

#include <gtest/gtest.h>

#include "framework/csp.hpp"
#include "framework/html_injection.hpp"
#include "framework/test_support.hpp"

namespace merivane::framework {
namespace {

using namespace testing;

SecurityConfig policy() {
    SecurityConfig security;
    security.csp = {{"script-src", "'self'"}, {"style-src", "'self'"}};
    // Keeps style-src as written while script-src may gain digests; the first test relies on it
    // when it expects the policy to end in "style-src 'self'".
    security.dangerous_disable_asset_csp_modification = {"style-src"};
    return security;
}

TEST(PageServer, UsesEachPagesOwnDigestsAndTheInitScriptDigests) {
    // Only index.html has digests of its own; the other assets fall back to the common list,
    // 'sha256-all'.
    MemoryAssetTable assets({{"index.html", "<html><head></head></html>"},
                             {"other.html", "<head></head>"},
                             {"docs/index.html", "<head></head>"},
                             {"app.js", "x()"}},
                            {"'sha256-all'"}, {{"index.html", {"'sha256-index'"}}});
    PageServer server(assets, policy(), {"init()"});
    const std::string init_hash = csp_script_hash("init()");
    struct Case {
        std::string target;
        std::vector<std::string> present, absent;
    };
    // "/" and "/docs/" lead to the index.html of their directory, and the query after "?" plays no
    // part in the lookup. The script app.js gets no init digest, since nothing is put into it.
    const Case cases[] = {
        {"/", {"'sha256-index'", init_hash}, {"'sha256-all'"}},
        {"/other.html?x=1", {"'sha256-all'", init_hash}, {"'sha256-index'"}},
        {"/docs/", {"'sha256-all'", init_hash}, {}},
        {"/app.js", {"'sha256-all'"}, {init_hash}},
    };
    for (const auto& c : cases) {
        auto answer = server.serve(c.target);
        ASSERT_EQ(answer.status, 200u) << c.target;
        for (auto& hash : c.present)
            EXPECT_NE(answer.csp.find(hash), std::string::npos) << c.target << " lacks " << hash << ": " << answer.csp;
        for (auto& hash : c.absent)
            EXPECT_EQ(answer.csp.find(hash), std::string::npos) << c.target << " has " << hash << ": " << answer.csp;
        EXPECT_TRUE(answer.csp.ends_with("; style-src 'self'")) << answer.csp;
    }
    EXPECT_EQ(server.serve("/app.js").body, "x()") << "non-HTML assets are served unchanged";
}

TEST(PageServer, InlinedScriptsCannotEndTheirElementAndMatchTheirDigest) {
    MemoryAssetTable assets(std::map<std::string, std::string>{{"index.html", "<head></head>"}});
    const std::string hostile = "var s = '</script><script>alert(1)</script>';";
    PageServer server(assets, policy(), {hostile});
    auto answer = server.serve("/index.html");
    EXPECT_EQ(answer.body.find("</script><script>alert"), std::string::npos) << answer.body;
    // A browser hashes the element's text as it stands in the page, so the digest must be that of
    // the escaped script, not of the original.
    const std::string escaped = escape_inline_script(hostile);
    EXPECT_NE(answer.body.find(escaped), std::string::npos);
    EXPECT_NE(answer.csp.find(csp_script_hash(escaped)), std::string::npos);
}

TEST(PageServer, RefusesBadTargetsAndMissingAssets) {
    MemoryAssetTable assets(std::map<std::string, std::string>{{"index.html", "<head></head>"}, {"a b.css", "x"}});
    PageServer server(assets, policy(), {});
    struct Case {
        std::string target;
        unsigned status;
    };
    // "%20" is decoded before the lookup, while "%zz" and a lone "%" are malformed and give 400.
    // The last target is well formed but names no asset, hence 404 although index.html exists.
    for (const Case& c : {Case{"/a%20b.css", 200}, Case{"/nope.js", 404}, Case{"/%zz", 400}, Case{"relative", 400},
                          Case{"/%", 400}, Case{"/..%2Findex.html", 404}})
        EXPECT_EQ(server.serve(c.target).status, c.status) << c.target;
}

} // namespace
} // namespace merivane::framework
