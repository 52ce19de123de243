#include "support/http/curl_library.hpp"

#include <optional>

#include "support/on_demand_library.hpp"

namespace merivane::http {

namespace {

Result<CurlLibrary> load_curl() {
    static const OnDemandLibrary library("libcurl.so.4", "libcurl");
    if (!library.loaded()) return fail(library.failure("curl_easy_init"));
    CurlLibrary lib;
    std::optional<std::string> missing;
    auto resolve = [&]<class F>(F& slot, const char* name) {
        slot = reinterpret_cast<F>(library.symbol(name));
        if (!slot && !missing) missing = name;
    };
    resolve(lib.global_init, "curl_global_init");
    resolve(lib.easy_init, "curl_easy_init");
    resolve(lib.easy_cleanup, "curl_easy_cleanup");
    resolve(lib.easy_setopt, "curl_easy_setopt");
    resolve(lib.easy_getinfo, "curl_easy_getinfo");
    resolve(lib.easy_perform, "curl_easy_perform");
    resolve(lib.easy_strerror, "curl_easy_strerror");
    resolve(lib.slist_append, "curl_slist_append");
    resolve(lib.slist_free_all, "curl_slist_free_all");
    resolve(lib.url, "curl_url");
    resolve(lib.url_cleanup, "curl_url_cleanup");
    resolve(lib.url_set, "curl_url_set");
    resolve(lib.url_get, "curl_url_get");
    resolve(lib.url_strerror, "curl_url_strerror");
    resolve(lib.free, "curl_free");
    if (missing) return fail(library.failure(missing->c_str()));
    // Once, before any other call and before other threads use the library.
    if (const CURLcode code = lib.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return fail(std::string("libcurl is not available: ") + lib.easy_strerror(code));
    return lib;
}

} // namespace

Result<const CurlLibrary*> curl_library() {
    static const Result<CurlLibrary> loaded = load_curl();
    if (!loaded) return fail(loaded.error());
    return &*loaded;
}

} // namespace merivane::http
