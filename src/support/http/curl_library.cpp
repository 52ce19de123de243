/*
 * Loads libcurl at run time, fills a table with its functions and keeps a small pool of easy
 * handles around one share object. curl_library runs the load once and hands out the same table
 * afterwards. A request takes a handle from the pool and gives it back, while libcurl itself calls
 * the lock functions whenever handles touch the shared caches.
 */
#include "support/http/curl_library.hpp"

#include <optional>

#include "support/log.hpp"
#include "support/on_demand_library.hpp"

namespace merivane::http {

namespace {

Result<CurlLibrary> load_curl() {
    // Static, because the resolved pointers are used long after this function returns.
    static const OnDemandLibrary library("libcurl.so.4", "libcurl");
    if (!library.loaded()) return fail(library.failure("curl_easy_init"));
    CurlLibrary lib;
    std::optional<std::string> missing;
    // Remembers only the first missing symbol, and the test after the list turns it into the
    // failure, so no pointer is called before all are known to be present.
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
    resolve(lib.easy_reset, "curl_easy_reset");
    resolve(lib.share_init, "curl_share_init");
    resolve(lib.share_cleanup, "curl_share_cleanup");
    resolve(lib.share_setopt, "curl_share_setopt");
    resolve(lib.share_strerror, "curl_share_strerror");
    if (missing) return fail(library.failure(missing->c_str()));
    // Once, before any other call and before other threads use the library.
    if (const CURLcode code = lib.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return fail(std::string("libcurl is not available: ") + lib.easy_strerror(code));
    // Needs the initialised library, hence the place after global_init. A failure here is only
    // logged, since requests can work without the pool.
    if (auto handles = CurlHandles::make(lib))
        lib.handles = std::move(*handles);
    else
        log::warn("HTTP connections are not kept between requests: {}", handles.error().render());
    return lib;
}

} // namespace

// The functions are copied into the object because `lib` is still a local of the loader and is
// moved afterwards. On an early return the destructor releases the share.
Result<std::unique_ptr<CurlHandles>> CurlHandles::make(const CurlLibrary& lib) {
    std::unique_ptr<CurlHandles> handles(
        new CurlHandles(Functions{lib.easy_init, lib.easy_cleanup, lib.easy_reset, lib.share_cleanup}));
    handles->share_ = lib.share_init();
    if (!handles->share_) return fail("could not create a libcurl share");
    CURLSHcode code = lib.share_setopt(handles->share_, CURLSHOPT_LOCKFUNC, &CurlHandles::lock);
    if (code == CURLSHE_OK) code = lib.share_setopt(handles->share_, CURLSHOPT_UNLOCKFUNC, &CurlHandles::unlock);
    // libcurl keeps this raw pointer for the lock calls, so the object must stay at one address;
    // it lives behind a unique_ptr and cannot be copied.
    if (code == CURLSHE_OK) code = lib.share_setopt(handles->share_, CURLSHOPT_USERDATA, handles.get());
    if (code == CURLSHE_OK) code = lib.share_setopt(handles->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (code == CURLSHE_OK) code = lib.share_setopt(handles->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    if (code != CURLSHE_OK) return fail(std::string("libcurl share: ") + lib.share_strerror(code));
    return handles;
}

CurlHandles::~CurlHandles() {
    // Handles go first, because libcurl refuses to free a share that a handle still uses.
    for (CURL* h : idle_) fns_.easy_cleanup(h);
    if (share_) fns_.share_cleanup(share_);
}

void CurlHandles::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    auto* self = static_cast<CurlHandles*>(user);
    // Each kind of shared data has its own mutex, so a DNS lookup does not wait for the TLS
    // session cache. unlock makes the same range test, which keeps the two paired.
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) self->locks_[static_cast<std::size_t>(data)].lock();
}

void CurlHandles::unlock(CURL*, curl_lock_data data, void* user) {
    auto* self = static_cast<CurlHandles*>(user);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) self->locks_[static_cast<std::size_t>(data)].unlock();
}

CURL* CurlHandles::take() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            CURL* h = idle_.back();
            idle_.pop_back();
            return h;
        }
    }
    // Reached with the mutex released, so creating a handle does not hold up other threads.
    return fns_.easy_init();
}

void CurlHandles::give_back(CURL* handle, bool reusable) {
    if (reusable) {
        // Back to the defaults (the share, live connections and caches stay), so that no option
        // of this request reaches the next.
        fns_.easy_reset(handle);
        std::lock_guard lock(mutex_);
        // With eight handles idle, a ninth falls through to the cleanup below, after the lock's
        // scope has ended.
        if (idle_.size() < kMaxIdle) {
            idle_.push_back(handle);
            return;
        }
    }
    fns_.easy_cleanup(handle);
}

Result<const CurlLibrary*> curl_library() {
    // The language runs this initialisation once, even with several threads arriving together. A
    // failure is stored as well, so loading is not tried again.
    static const Result<CurlLibrary> loaded = load_curl();
    if (!loaded) return fail(loaded.error());
    return &*loaded;
}

} // namespace merivane::http
