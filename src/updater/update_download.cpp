#include <spdlog/spdlog.h>

#include "support/http/http.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

// The package download: streamed into memory with progress in the state, verified against the
// configured key before any byte is used, then staged.
namespace merivane::updater {

namespace {

std::string configured_pubkey(const std::optional<Json>& settings) {
    if (!settings || !settings->is_object()) return {};
    auto it = settings->find("pubkey");
    return it != settings->end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

void Updater::update_download_task(Release release, CancelReceiver cancel, std::filesystem::path installed_exe,
                                   std::shared_ptr<JobTask> job) {
    enum class Failure { none, network, signature, preparation };
    Failure failure = Failure::none;
    std::string buffer;
    std::optional<std::uint64_t> announced;
    bool overflow = false;

    http::Request request;
    request.url = release.url;
    request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", std::string(kUserAgent)}};
    // No overall limit for a download; a stalled read still ends it.
    request.timeout = release.timeout.value_or(std::chrono::hours(24 * 365));
    request.connect_timeout = services_.connect_timeout;
    request.max_body = services_.max_download;
    const std::uint64_t cap = services_.max_download;

    if (!has_https_scheme(request.url)) {
        failure = Failure::network;
    } else {
        long status = 0;
        http::StreamHandlers handlers;
        handlers.on_start = [&](long s, std::optional<std::uint64_t> length) {
            status = s;
            if (s < 200 || s > 299) return false;
            announced = length;
            if (length && *length <= cap) buffer.reserve(static_cast<std::size_t>(*length));
            return !cancel.raised();
        };
        handlers.on_data = [&](std::string_view chunk) {
            if (cancel.raised()) return false;
            std::uint64_t limit = announced ? std::min<std::uint64_t>(*announced, cap) : cap;
            if (buffer.size() + chunk.size() > limit) {
                overflow = true;
                return false;
            }
            buffer.append(chunk);
            std::lock_guard lock(mutex_);
            state_.downloaded += chunk.size();
            state_.total = announced;
            return true;
        };
        auto response = http::send_streaming(request, handlers);
        if (!cancel.raised()) {
            if (!response || overflow) failure = Failure::network;
            else if (status < 200 || status > 299) failure = Failure::network;
            else if (announced && buffer.size() != *announced) failure = Failure::network;
            if (failure == Failure::none) {
                auto verified = verify_minisign(configured_pubkey(services_.settings), release.signature, buffer);
                if (!verified) failure = Failure::signature;
            }
        }
    }

    if (cancel.raised()) {
        {
            std::lock_guard lock(mutex_);
            state_.cancel.reset();
            state_.status = UpdateStatus::Available;
        }
        job->finish();
        return;
    }

    std::unique_ptr<PreparedInstall> prepared;
    if (failure != Failure::none) {
        spdlog::warn("[updater] download or signature verification failed");
    } else {
        {
            std::lock_guard lock(mutex_);
            state_.status = UpdateStatus::Preparing;
        }
        auto context = installation_context();
        if (!context) {
            spdlog::error("[updater] preparation failed: installation context unavailable");
            failure = Failure::preparation;
        } else {
            std::string_view image = services_.helper_image ? services_.helper_image() : std::string_view();
            auto staged = prepare_msi_staging(
                {buffer, release.version, installed_exe, context->result_path, image, cancel});
            if (!staged) {
                spdlog::error("[updater] preparation failed: {}", staged.error().detailed());
                failure = Failure::preparation;
            } else {
                prepared = std::move(*staged);
            }
        }
    }
    std::string().swap(buffer);

    std::unique_ptr<PreparedInstall> dropped;
    {
        std::lock_guard lock(mutex_);
        state_.cancel.reset();
        if (cancel.value()) {
            state_.status = UpdateStatus::Available;
            dropped = std::move(prepared);
        } else if (failure != Failure::none) {
            state_.status = UpdateStatus::Available;
            state_.error = failure == Failure::signature  ? UpdateError::InvalidArtifact
                           : failure == Failure::network ? UpdateError::Network
                                                          : UpdateError::Preparation;
        } else {
            dropped = std::move(state_.prepared);
            state_.prepared = std::move(prepared);
            state_.status = UpdateStatus::Ready;
        }
    }
    dropped.reset(); // deletes a staging folder outside the lock
    job->finish();
}

} // namespace merivane::updater
