/*
 * Runs one blocking HTTP exchange at a time through libcurl's easy interface, called by way of the
 * function table that curl_library() returns. Both public send functions end in perform, which
 * leases a handle, sets its options and blocks in easy_perform. Meanwhile libcurl calls on_header,
 * on_body and on_progress, which share one Exchange on perform's stack. A callback can stop the
 * transfer only through its return value, so it first sets a flag in the Exchange, and perform
 * reads the flags before libcurl's own code to name the failure.
 */
#include "support/http/http.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include "support/env.hpp"
#include "support/http/curl_library.hpp"
#include "support/ascii.hpp"

namespace merivane::http {

namespace {

// A header line's name or value: blanks before it, blanks and the line's end after it.
std::string_view header_part(std::string_view text) { return ascii::trim_end(ascii::trim_start(text, " \t"), " \t\r\n"); }

// The state of one exchange, reached by the callbacks through their user pointer. At most one of
// the flags too_large, aborted and stalled is set, since the callback that sets it also ends the
// transfer.
struct Exchange {
    const CurlLibrary* lib = nullptr;
    CURL* curl = nullptr;
    const Request* request = nullptr;
    const StreamHandlers* stream = nullptr; // null: keep the body
    Response response;
    std::uint64_t received = 0;
    bool started = false;
    bool too_large = false;
    bool aborted = false;
    bool stalled = false;
    // Bytes moved either way so far (headers included), and when that count last changed.
    curl_off_t header_bytes = 0;
    curl_off_t moved = 0;
    // Counts from construction, so time spent resolving and connecting, when no byte moves, is
    // part of the first stall period.
    std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();

    // Runs once per exchange, before the first body byte or, for a response without a body, after
    // the transfer. False means the exchange must end, with the reason left in too_large or
    // aborted. Later calls return true without looking again, so a caller must act on the first
    // false.
    bool start() {
        if (started) return true;
        started = true;
        long status = 0;
        lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        response.status = status;
        // Stays negative when the server announced no length; on_start then gets an empty optional
        // and only the running count in on_body limits the size.
        curl_off_t length = -1;
        lib->easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> announced;
        if (length >= 0) announced = static_cast<std::uint64_t>(length);
        // Refuses by the announced length before on_start runs, so a streaming caller isn't told
        // of a body it could never receive in full.
        if (announced && *announced > request->max_body) {
            too_large = true;
            return false;
        }
        if (stream && stream->on_start && !stream->on_start(status, announced)) {
            aborted = true;
            return false;
        }
        return true;
    }
};

// Takes one header line per call. Lines without a colon, such as the blank one that ends the
// block, only add to the byte count. Returning anything but the full size would make libcurl fail
// the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    ex->header_bytes += static_cast<curl_off_t>(line.size());
    if (line.starts_with("HTTP/")) {
        ex->response.headers.clear(); // a new response (redirect or interim) begins
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        ex->response.headers.emplace_back(ascii::lower(header_part(line.substr(0, colon))),
                                          std::string(header_part(line.substr(colon + 1))));
    }
    return size * count;
}

// Either hands a chunk to the stream or appends it to the response. Returning 0 for a chunk makes
// libcurl stop with a write error, which says nothing of the cause, hence the flag set before each
// refusal.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (!ex->start()) return 0;
    ex->received += n;
    // Checked before the chunk is passed on: with a max_body of 10 and two chunks of 6 bytes, the
    // count reaches 12 and the second chunk is dropped whole. A body of exactly max_body bytes
    // passes.
    if (ex->received > ex->request->max_body) {
        ex->too_large = true;
        return 0;
    }
    if (ex->stream) {
        if (ex->stream->on_data && !ex->stream->on_data(std::string_view(data, n))) {
            ex->aborted = true;
            return 0;
        }
    } else {
        ex->response.body.append(data, n);
    }
    return n;
}

// Called at least about once a second, also while nothing arrives: ends an exchange in which no
// byte has moved for the request's stall limit.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* ex = static_cast<Exchange*>(user);
    const auto now = std::chrono::steady_clock::now();
    // The header bytes are added so that a slow header block counts as progress too. Any change of
    // the sum restarts the period.
    if (const auto moved = dlnow + ulnow + ex->header_bytes; moved != ex->moved) {
        ex->moved = moved;
        ex->last_progress = now;
        return 0;
    }
    if (now - ex->last_progress < ex->request->stall_timeout) return 0;
    // The nonzero return makes libcurl report an abort by callback, which kind_of would turn into
    // a transfer failure; the flag lets perform report a timeout instead.
    ex->stalled = true;
    return 1;
}

// Sorts libcurl's codes into the kinds callers can act on. An expired connect timeout also arrives
// as CURLE_OPERATION_TIMEDOUT, so it becomes timeout and not connect. Codes not listed, such as
// too many redirects, become transfer.
ErrorKind kind_of(CURLcode code) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return ErrorKind::invalid_request;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return ErrorKind::connect;
    case CURLE_OPERATION_TIMEDOUT: return ErrorKind::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return ErrorKind::tls;
    default: return ErrorKind::transfer;
    }
}

// The easy handle of one exchange: a kept one when the library keeps them, given back when the
// lease ends (for reuse only once the exchange ended well), or one of its own, closed then.
struct HandleLease {
    const CurlLibrary& lib;
    CURL* handle = nullptr;
    // False until perform succeeds, so an early return gives the handle back as not reusable
    // without having to say so.
    bool reusable = false;

    explicit HandleLease(const CurlLibrary& library)
        : lib(library), handle(lib.handles ? lib.handles->take() : lib.easy_init()) {}
    ~HandleLease() {
        if (!handle) return;
        if (lib.handles)
            lib.handles->give_back(handle, reusable);
        else
            lib.easy_cleanup(handle);
    }
    // A copy would give back or close the same handle twice.
    HandleLease(const HandleLease&) = delete;
    HandleLease& operator=(const HandleLease&) = delete;
};

HttpResult<Response> perform(const Request& request, const StreamHandlers* stream) {
    auto loaded = curl_library();
    if (!loaded) return std::unexpected(Failure{ErrorKind::transfer, loaded.error()});
    const CurlLibrary& lib = **loaded;
    HandleLease lease(lib);
    if (!lease.handle) return std::unexpected(Failure{ErrorKind::transfer, Error("could not create an HTTP handle")});
    Exchange ex;
    ex.lib = &lib;
    ex.curl = lease.handle;
    ex.request = &request;
    ex.stream = stream;

    CURL* h = lease.handle;
    if (lib.handles) lib.easy_setopt(h, CURLOPT_SHARE, lib.handles->share());
    lib.easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Redirects are held to the same two schemes, so a Location header can't lead to a file or
    // another protocol.
    lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which would not work reliably in a
    // program with several threads.
    lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    lib.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    lib.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    lib.easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    lib.easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    lib.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (!request.use_proxy) lib.easy_setopt(h, CURLOPT_PROXY, "");
    if (request.stall_timeout.count() > 0) {
        lib.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
        lib.easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
        // libcurl leaves the progress callback uncalled unless this is switched off.
        lib.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    if (request.receive_buffer) lib.easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(request.receive_buffer));
    if (auto bundle = env::get("SSL_CERT_FILE"); bundle && !bundle->empty())
        lib.easy_setopt(h, CURLOPT_CAINFO, bundle->c_str());
    // The trust store is read from its file for every new connection, never kept by name: a
    // bundle replaced at the same path counts from the next connection on.
    lib.easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);

    if (request.method == "GET") {
        lib.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        // Tells libcurl not to wait for a body. Setting only the method word to HEAD would leave
        // it waiting for the announced bytes.
        lib.easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        lib.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // These three methods send a body even when it is empty, so the server sees a length of 0. A
    // DELETE without a body sends none.
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
        // libcurl keeps this pointer and doesn't copy the bytes; request outlives the blocking
        // call. The explicit size lets the body contain zero bytes.
        lib.easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        // A line break would end the header early and turn the rest into further lines, and a
        // colon in the name would move the point where name and value part.
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
            lib.slist_free_all(list);
            return std::unexpected(Failure{ErrorKind::invalid_request, Error("invalid HTTP header " + name)});
        }
        list = lib.slist_append(list, (name + ": " + value).c_str());
    }
    // A name with nothing after the colon removes libcurl's own header, so larger bodies go out
    // without first waiting for a "100 Continue".
    list = lib.slist_append(list, "Expect:");
    lib.easy_setopt(h, CURLOPT_HTTPHEADER, list);

    const CURLcode code = lib.easy_perform(h);
    // The list must live until easy_perform returns, as the handle only points to it.
    lib.slist_free_all(list);

    if (ex.too_large)
        return std::unexpected(Failure{ErrorKind::too_large, Error("response body exceeds " + std::to_string(request.max_body) + " bytes")});
    if (ex.aborted) return std::unexpected(Failure{ErrorKind::aborted, Error("HTTP transfer aborted")});
    if (ex.stalled)
        return std::unexpected(Failure{ErrorKind::timeout, Error(lib.easy_strerror(CURLE_OPERATION_TIMEDOUT))});
    if (code != CURLE_OK) return std::unexpected(Failure{kind_of(code), Error(lib.easy_strerror(code))});
    // Without a body on_body never ran, so the status is still unset and on_start uncalled. After
    // a body this returns true at once.
    if (!ex.start()) {
        if (ex.too_large)
            return std::unexpected(Failure{ErrorKind::too_large, Error("response body exceeds " + std::to_string(request.max_body) + " bytes")});
        return std::unexpected(Failure{ErrorKind::aborted, Error("HTTP transfer aborted")});
    }
    // Reached only by a complete exchange, whatever its HTTP status: a 404 also leaves the handle
    // reusable.
    lease.reusable = true;
    return std::move(ex.response);
}

} // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    // on_header stored the names in lower case, so only the asked name needs lowering:
    // "Content-Type" finds "content-type".
    const std::string key = ascii::lower(name);
    for (const auto& [n, v] : headers)
        if (n == key) return v;
    return std::nullopt;
}

HttpResult<Response> send(const Request& request) { return perform(request, nullptr); }

HttpResult<Response> send_streaming(const Request& request, const StreamHandlers& handlers) {
    return perform(request, &handlers);
}

std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that bytes from 0x80 up give table indexes of 0 to 15. A space (0x20) becomes
    // "%20", not "+", and the two bytes C3 A9 become "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // Every pair writes at least "=", so a non-empty result means a pair came before, even one
        // with an empty name. The pairs (a, "1 2") and (b, "&") give "a=1%202&b=%26".
        if (!out.empty()) out.push_back('&');
        out += url_encode(name);
        out.push_back('=');
        out += url_encode(value);
    }
    return out;
}

} // namespace merivane::http
