#pragma once

#include <curl/curl.h>

#include "support/result.hpp"

// libcurl, loaded the first time something asks for it: a start that makes no HTTP request and
// parses no URL with it maps neither libcurl nor its TLS, Kerberos, LDAP and SSH libraries.
namespace merivane::http {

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
};

// The library, loaded and initialised once (thread-safe); the failure to load it, "libcurl is not
// available: ...", every time.
Result<const CurlLibrary*> curl_library();

} // namespace merivane::http
