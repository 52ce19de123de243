#include "updater/package_download.hpp"

#include "support/http/http.hpp"
#include "updater/minisign.hpp"

namespace merivane::updater {

std::expected<PackageBuffer, DownloadFailure> download_verified_package(const PackageDownload& job) {
    const Release& release = *job.release;
    if (!has_https_scheme(release.url)) return std::unexpected(DownloadFailure::network);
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
    MinisignDigest digest;
    bool out_of_memory = false;
    std::optional<std::uint64_t> announced;
    long status = 0;
    bool overflow = false;
    http::StreamHandlers handlers;
    handlers.on_start = [&](long s, std::optional<std::uint64_t> length) {
        status = s;
        if (s < 200 || s > 299) return false;
        announced = length;
        if (length && *length <= job.max_bytes && !buffer.reserve(static_cast<std::size_t>(*length))) {
            out_of_memory = true;
            return false;
        }
        return !job.cancel.raised();
    };
    handlers.on_data = [&](std::string_view chunk) {
        if (job.cancel.raised()) return false;
        std::uint64_t limit = announced ? std::min<std::uint64_t>(*announced, job.max_bytes) : job.max_bytes;
        if (buffer.size() + chunk.size() > limit) {
            overflow = true;
            return false;
        }
        if (!buffer.append(chunk)) {
            out_of_memory = true;
            return false;
        }
        digest.update(chunk);
        if (job.progress) job.progress(chunk.size(), announced);
        return true;
    };
    auto response = http::send_streaming(request, handlers);
    if (job.cancel.raised()) return std::unexpected(DownloadFailure::cancelled);
    if (!response || overflow || out_of_memory || status < 200 || status > 299) return std::unexpected(DownloadFailure::network);
    if (announced && buffer.size() != *announced) return std::unexpected(DownloadFailure::network);
    auto prehash = digest.finish();
    if (!verify_minisign(job.public_key, release.signature, buffer.view(), &prehash)) return std::unexpected(DownloadFailure::signature);
    return buffer;
}

} // namespace merivane::updater
