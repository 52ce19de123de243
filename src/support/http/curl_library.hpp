#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "support/result.hpp"

// libcurl, loaded the first time something asks for it: a start that makes no HTTP request and
// parses no URL with it maps neither libcurl nor its TLS, Kerberos, LDAP and SSH libraries.
namespace merivane::http {

class CurlHandles;

// The functions of libcurl the program calls, resolved from the loaded library.
struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_strerror) url_strerror;
    decltype(&::curl_free) free;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_share_init) share_init;
    decltype(&::curl_share_cleanup) share_cleanup;
    decltype(&::curl_share_setopt) share_setopt;
    decltype(&::curl_share_strerror) share_strerror;
    // Easy handles kept between requests; null when none could be set up (each request then
    // makes its own handle).
    std::unique_ptr<CurlHandles> handles;
};

// Easy handles kept between requests with their live connections, so that the next request to
// the same peer under the same settings skips the connect and the TLS handshake. A request takes
// a handle for itself alone (a handle's connection cache is never used by two threads at once)
// and gives it back once its exchange ended well; a handle whose exchange failed is closed with
// its connections. All handles share one TLS session cache and one DNS cache, behind locks.
class CurlHandles {
public:
    // Null, with the reason, when libcurl refuses the share.
    static Result<std::unique_ptr<CurlHandles>> make(const CurlLibrary& lib);
    ~CurlHandles();
    CurlHandles(const CurlHandles&) = delete;
    CurlHandles& operator=(const CurlHandles&) = delete;

    // An idle handle (the one given back last) or a new one; null when libcurl could make none.
    CURL* take();
    // `reusable`: the exchange ended well, so its connection may serve the next request; the
    // handle's options are reset. Otherwise the handle and its connections are closed.
    void give_back(CURL* handle, bool reusable);
    // The TLS session and DNS caches every handle joins, for each exchange.
    CURLSH* share() const { return share_; }

    // Idle handles kept at most; more are closed as they come back.
    static constexpr std::size_t kMaxIdle = 8;

private:
    struct Functions {
        decltype(&::curl_easy_init) easy_init;
        decltype(&::curl_easy_cleanup) easy_cleanup;
        decltype(&::curl_easy_reset) easy_reset;
        decltype(&::curl_share_cleanup) share_cleanup;
    };
    explicit CurlHandles(const Functions& fns) : fns_(fns) {}
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
    static void unlock(CURL*, curl_lock_data data, void* user);

    Functions fns_;
    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    std::mutex mutex_;
    std::vector<CURL*> idle_;
};

// The library, loaded and initialised once (thread-safe); the failure to load it, "libcurl is not
// available: ...", every time.
Result<const CurlLibrary*> curl_library();

} // namespace merivane::http
