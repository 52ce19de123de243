/*
 * Checks that a shared library opened at run time resolves functions by name, and that an absent
 * library or function turns into a readable message instead of a crash. The last test uses the
 * libcurl table built for the HTTP code, calling URL functions through its pointers.
 */
#include "support/on_demand_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "support/http/curl_library.hpp"

namespace merivane {
namespace {

using StrlenFn = std::size_t (*)(const char*);

TEST(OnDemandLibrary, AMissingLibraryNamesItselfAndResolvesNothing) {
    // The first name is the file the loader looks for, the second the one shown in messages.
    const OnDemandLibrary library("libmerivane-absent.so.0", "libabsent");
    EXPECT_FALSE(library.loaded());
    EXPECT_EQ(library.symbol("strlen"), nullptr);
    const std::string failure = library.failure("strlen");
    EXPECT_TRUE(failure.starts_with("libabsent is not available: ")) << failure;
    EXPECT_NE(failure.find("libmerivane-absent.so.0"), std::string::npos) << "the loader's reason: " << failure;
}

TEST(OnDemandLibrary, AnOpenedLibraryResolvesItsFunctionsAndNamesAMissingOne) {
    const OnDemandLibrary library("libc.so.6", "libc");
    ASSERT_TRUE(library.loaded()) << library.failure("strlen");
    // The lookup gives an untyped pointer, so the cast must match the real signature; nothing
    // checks it.
    auto* length = reinterpret_cast<StrlenFn>(library.symbol("strlen"));
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("seven c"), 7u);
    EXPECT_EQ(library.symbol("merivane_no_such_function"), nullptr);
    EXPECT_EQ(library.failure("merivane_no_such_function"),
              "libc is not available: libc.so.6 has no merivane_no_such_function");
}

// The program's HTTP client and URL checks reach libcurl through this table, opened on first use.
TEST(OnDemandLibrary, LibcurlOpensOnceWithEveryFunctionOfItsTable) {
    auto first = http::curl_library();
    ASSERT_TRUE(first.has_value()) << first.error().render();
    EXPECT_EQ(*first, *http::curl_library()) << "opened once";
    const http::CurlLibrary& lib = **first;
    CURLU* url = lib.url();
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(lib.url_set(url, CURLUPART_URL, "https://Example.org:8443/a/b", 0), CURLUE_OK);
    char* host = nullptr;
    ASSERT_EQ(lib.url_get(url, CURLUPART_HOST, &host, 0), CURLUE_OK);
    EXPECT_STREQ(host, "Example.org");
    // The host string was allocated by libcurl for the caller and goes back through libcurl's own
    // free function.
    lib.free(host);
    lib.url_cleanup(url);
    // A new handle is needed: one that already holds a URL would take the next text as relative to
    // it and could accept it.
    CURLU* fresh = lib.url();
    ASSERT_NE(fresh, nullptr);
    const CURLUcode refused = lib.url_set(fresh, CURLUPART_URL, "no scheme here", 0);
    EXPECT_NE(refused, CURLUE_OK);
    EXPECT_NE(std::strlen(lib.url_strerror(refused)), 0u);
    lib.url_cleanup(fresh);
}

} // namespace
} // namespace merivane
