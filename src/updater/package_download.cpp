/*
 * Downloads a release's package into memory and returns it only after its signature verifies. The
 * HTTP handlers pass each chunk to PackageHasher, which appends it to the buffer while a second
 * thread hashes what was appended. The finished digest spares verify_minisign a second pass over a
 * pre-hashed package. Handlers stop the transfer by returning false; the flags and status they
 * leave behind are then sorted into one of three error marks.
 */
#include "updater/package_download.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/http/http.hpp"
#include "updater/minisign.hpp"

namespace merivane::updater {

namespace {

// Appends the received bytes to the package and hashes them on a thread of its own, so that the
// digest keeps pace with the transfer instead of adding to it. The hashing thread reads only
// bytes already appended; an append that has to move the memory first waits until every
// appended byte is hashed. Without a thread, the bytes are hashed in place.
class PackageHasher {
public:
    explicit PackageHasher(PackageBuffer& buffer) : buffer_(buffer) {
        try {
            thread_ = std::thread([this] { hash_loop(); });
        } catch (const std::system_error&) {
        }
    }
    ~PackageHasher() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            // Unlike closing_, this makes the loop return without hashing what is left.
            abandoned_ = true;
        }
        more_.notify_one();
        thread_.join();
    }
    PackageHasher(const PackageHasher&) = delete;
    PackageHasher& operator=(const PackageHasher&) = delete;

    Result<> append(std::string_view chunk) {
        if (!thread_.joinable()) {
            TRY(buffer_.append(chunk));
            digest_.update(chunk);
            return {};
        }
        Result<> appended;
        // The same test as in PackageBuffer::append, so this branch is taken exactly when the
        // memory may move. The lock is held through the append, so the thread cannot start on the
        // old address.
        if (buffer_.size() + chunk.size() > buffer_.capacity()) {
            std::unique_lock lock(mutex_);
            caught_up_.wait(lock, [&] { return hashed_ == published_; });
            appended = buffer_.append(chunk);
            base_ = buffer_.view().data();
            published_ = buffer_.size();
        } else {
            appended = buffer_.append(chunk); // beyond what the thread may read
            // Only the new address and size need the lock; the copy above may run alongside the
            // hashing.
            std::lock_guard lock(mutex_);
            base_ = buffer_.view().data();
            published_ = buffer_.size();
        }
        more_.notify_one();
        return appended;
    }

    // Makes room for the whole package (the memory may move: nothing is being hashed then).
    Result<> reserve(std::size_t capacity) {
        std::unique_lock lock(mutex_);
        caught_up_.wait(lock, [&] { return hashed_ == published_; });
        auto reserved = buffer_.reserve(capacity);
        base_ = buffer_.view().data();
        return reserved;
    }

    // The digest of every appended byte.
    std::array<unsigned char, 64> finish() {
        // closing_ lets the loop hash the remaining bytes before it returns, and the join hands
        // digest_ over to this thread. Nothing may be appended afterwards.
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                closing_ = true;
            }
            more_.notify_one();
            thread_.join();
        }
        return digest_.finish();
    }

private:
    void hash_loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            more_.wait(lock, [&] { return abandoned_ || closing_ || hashed_ < published_; });
            if (abandoned_ || (closing_ && hashed_ == published_)) return;
            const char* base = base_;
            // One pass takes everything published so far: with hashed_ 0 and published_ 65536 it
            // hashes 64 KiB, and chunks arriving meanwhile wait for the next pass. Hashing runs
            // unlocked; the memory stays put because a move waits for hashed_ to reach published_.
            const std::size_t from = hashed_, to = published_;
            lock.unlock();
            digest_.update({base + from, to - from});
            lock.lock();
            hashed_ = to;
            caught_up_.notify_one();
        }
    }

    PackageBuffer& buffer_;
    MinisignDigest digest_;
    std::mutex mutex_;
    std::condition_variable more_;
    std::condition_variable caught_up_;
    const char* base_ = nullptr;
    // Both count bytes from the start of the buffer, and hashed_ never exceeds published_. mutex_
    // guards them together with base_ and the two flags.
    std::size_t published_ = 0;
    std::size_t hashed_ = 0;
    bool closing_ = false;
    bool abandoned_ = false;
    std::thread thread_;
};

std::unexpected<Error> download_fail(const ErrorMark& kind) { return fail(Error::marked(kind, Error(std::string(kind.name)))); }

} // namespace

const ErrorMark kDownloadCancelled{"the download was cancelled"};
const ErrorMark kDownloadNetwork{"the package download failed"};
const ErrorMark kDownloadSignature{"the package signature does not verify"};

// job.release must not be null. Each failure returned here carries one of the three marks above;
// the detailed cause is dropped.
Result<PackageBuffer> download_verified_package(const PackageDownload& job) {
    const Release& release = *job.release;
    if (!has_https_scheme(release.url)) return download_fail(kDownloadNetwork);
    http::Request request;
    request.url = release.url;
    request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", std::string(kUserAgent)}};
    // No overall limit for a download unless the release carries one.
    request.timeout = release.timeout.value_or(std::chrono::hours(24 * 365));
    request.connect_timeout = job.connect_timeout;
    request.stall_timeout = job.stall_timeout;
    request.max_body = job.max_bytes;
    request.receive_buffer = 512 * 1024;

    PackageBuffer buffer;
    // Declared after buffer and so destroyed first: on an early return the thread is joined before
    // the memory is unmapped.
    PackageHasher hasher(buffer);
    bool out_of_memory = false;
    std::optional<std::uint64_t> announced;
    long status = 0;
    bool overflow = false;
    http::StreamHandlers handlers;
    handlers.on_start = [&](long s, std::optional<std::uint64_t> length) {
        status = s;
        if (s < 200 || s > 299) return false;
        announced = length;
        // A length above max_bytes reserves nothing; on_data then stops the transfer at the limit.
        if (length && *length <= job.max_bytes && !hasher.reserve(static_cast<std::size_t>(*length))) {
            out_of_memory = true;
            return false;
        }
        return !job.cancel.raised();
    };
    handlers.on_data = [&](std::string_view chunk) {
        if (job.cancel.raised()) return false;
        // With 1000 bytes announced and a max_bytes of 800, the limit is 800; without an announced
        // length, max_bytes alone applies.
        std::uint64_t limit = announced ? std::min<std::uint64_t>(*announced, job.max_bytes) : job.max_bytes;
        if (buffer.size() + chunk.size() > limit) {
            overflow = true;
            return false;
        }
        if (!hasher.append(chunk)) {
            out_of_memory = true;
            return false;
        }
        job.on_progress(chunk.size(), announced);
        return true;
    };
    auto response = http::send_streaming(request, handlers);
    // Tested first, because a cancelled transfer can also look like a failed one.
    if (job.cancel.raised()) return download_fail(kDownloadCancelled);
    if (!response || overflow || out_of_memory || status < 200 || status > 299) return download_fail(kDownloadNetwork);
    // A transfer that ends early, say after 900 of 1000 bytes, counts as a network failure and not
    // as a bad signature.
    if (announced && buffer.size() != *announced) return download_fail(kDownloadNetwork);
    auto prehash = hasher.finish();
    if (!verify_minisign(job.public_key, release.signature, buffer.view(), &prehash)) return download_fail(kDownloadSignature);
    return buffer;
}

} // namespace merivane::updater
