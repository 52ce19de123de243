/*
 * Compares generated Content-Security-Policy text with exact strings: first the hash source made
 * from a script, then whole headers built from a directive set, a list of directives to leave
 * alone, script digests and a nonce.
 */
#include "framework/csp.hpp"

#include <gtest/gtest.h>

namespace merivane::framework {
namespace {

TEST(CspHash, IsTheBase64Sha256OfTheExactText) {
    // sha256("") and sha256("abc"), base64
    EXPECT_EQ(csp_script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(csp_script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

struct CspCase {
    const char* name;
    // The order written here does not carry over: the first case lists style-src, script-src,
    // default-src and expects them sorted by name.
    CspDirectives policy;
    // Directives that must come out as given. Naming script-src here keeps both the digests and
    // the nonce out of it.
    std::vector<std::string> untouched;
    std::string expected;
};

TEST(BuildCsp, AddsDigestsAndNonceOnlyWhereAllowed) {
    // Already in quoted source form, as csp_script_hash returns them, so they can be appended to a
    // directive unchanged.
    const std::vector<std::string> hashes{"'sha256-A'", "'sha256-B'"};
    const CspCase cases[] = {
        {"served policy",
         {{"style-src", "'self' 'unsafe-inline'"},
          {"script-src", "'self' 'wasm-unsafe-eval'"},
          {"default-src", "'self' customprotocol: asset:"}},
         {"style-src"},
         "default-src 'self' customprotocol: asset:; script-src 'self' 'wasm-unsafe-eval' 'sha256-A' 'sha256-B' "
         "'nonce-N1'; style-src 'self' 'unsafe-inline'"},
        {"script-src left alone", {{"script-src", "'self'"}}, {"script-src"}, "script-src 'self'"},
        {"script-src derived from default-src",
         {{"default-src", "'self'"}},
         {},
         "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B' 'nonce-N1'"},
        {"digest already present is not repeated",
         {{"script-src", "'self' 'sha256-A'"}},
         {},
         "script-src 'self' 'sha256-A' 'sha256-B' 'nonce-N1'"},
        {"empty policy gives no header", {}, {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_csp(c.policy, c.untouched, hashes, "N1"), c.expected) << c.name;
}

} // namespace
} // namespace merivane::framework
