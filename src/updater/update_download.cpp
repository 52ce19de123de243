/*
 * Carries one download from the Downloading status to Ready, or back to Available on cancellation
 * or failure. The long steps run without the state lock, which is taken briefly for progress, for
 * the change to Preparing and for the result. Later outcomes are collected in local variables and
 * stored together at the end. Both ways out call job->finish() once the state is final and the
 * lock is free, because the exit path waits on that job.
 */
#include "support/log.hpp"
#include "updater/package_download.hpp"
#include "updater/updater.hpp"

// The package download: streamed into memory with progress in the state, verified against the
// configured key before any byte is used, then staged.
namespace merivane::updater {

namespace {

// An absent or non-string key gives an empty string; enable() leaves updates off in that case.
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
    auto pubkey = configured_pubkey(services_.settings);
    PackageDownload download{.release = &release,
                             .public_key = pubkey,
                             .cancel = cancel,
                             .connect_timeout = services_.connect_timeout,
                             .stall_timeout = services_.download_stall_timeout,
                             .max_bytes = services_.max_download,
                             .on_progress = [this](std::size_t chunk, std::optional<std::uint64_t> total) {
                                 // The callback takes the lock itself, so the download must be
                                 // started without mutex_ held.
                                 std::lock_guard lock(mutex_);
                                 state_.downloaded += chunk;
                                 state_.total = total;
                             }};
    auto downloaded = download_verified_package(download);
    if (!downloaded && downloaded.error().has_mark(kDownloadCancelled)) {
        {
            std::lock_guard lock(mutex_);
            state_.cancel.reset();
            state_.status = UpdateStatus::Available;
        }
        job->finish();
        return;
    }
    // A failure that is neither a cancellation nor marked as a signature failure counts as a
    // network failure.
    if (!downloaded) failure = downloaded.error().has_mark(kDownloadSignature) ? Failure::signature : Failure::network;
    PackageBuffer buffer = downloaded ? std::move(*downloaded) : PackageBuffer();

    std::unique_ptr<PreparedInstall> prepared;
    if (failure != Failure::none) {
        log::warn("[updater] download or signature verification failed");
    } else {
        {
            // cancel_update_download still accepts a cancellation in this status.
            std::lock_guard lock(mutex_);
            state_.status = UpdateStatus::Preparing;
        }
        auto context = installation_context();
        if (!context) {
            log::error("[updater] preparation failed: installation context unavailable");
            failure = Failure::preparation;
        } else {
            std::string_view image = services_.helper_image();
            auto staged = prepare_msi_staging(
                {buffer.view(), release.version, installed_exe, context->result_path, image, cancel});
            if (!staged) {
                log::error("[updater] preparation failed: {}", staged.error());
                failure = Failure::preparation;
            } else {
                prepared = std::move(*staged);
            }
        }
    }
    buffer.clear();

    std::unique_ptr<PreparedInstall> dropped;
    {
        std::lock_guard lock(mutex_);
        state_.cancel.reset();
        // Cancellation wins over success and failure: a package staged just before it is dropped,
        // and no error is stored. cancel_update_download raises the signal under this same lock,
        // so it is either seen here or comes later and answers Busy.
        if (cancel.value()) {
            state_.status = UpdateStatus::Available;
            dropped = std::move(prepared);
        } else if (failure != Failure::none) {
            state_.status = UpdateStatus::Available;
            state_.error = failure == Failure::signature  ? UpdateError::InvalidArtifact
                           : failure == Failure::network ? UpdateError::Network
                                                          : UpdateError::Preparation;
        } else {
            // An earlier prepared install still in the state is replaced, and its removal waits
            // until the lock is free.
            dropped = std::move(state_.prepared);
            state_.prepared = std::move(prepared);
            state_.status = UpdateStatus::Ready;
        }
    }
    dropped.reset(); // deletes a staging folder outside the lock
    job->finish();
}

} // namespace merivane::updater
