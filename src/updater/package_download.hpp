#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "support/observer.hpp"
#include "support/result.hpp"
#include "updater/cancel_signal.hpp"
#include "updater/package_buffer.hpp"
#include "updater/release.hpp"

// The package download: streamed into memory and verified against the configured key before any
// byte is used. Blocking; runs on a blocking worker.
namespace merivane::updater {

// A transfer through which no byte moves for this long fails as a network error.
inline constexpr std::chrono::milliseconds kDownloadStallLimit{30000};

struct PackageDownload {
    const Release* release = nullptr;
    std::string_view public_key; // the configured "pubkey"
    CancelReceiver cancel;
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds stall_timeout{kDownloadStallLimit};
    // The body may not exceed this, nor its announced Content-Length.
    std::uint64_t max_bytes = 1ull << 30;
    // Told after each received chunk: its size and the announced length.
    Observer<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_progress;
};

// A failed download is marked with its kind: cancelled, a failed transfer, or a package whose
// signature does not verify.
extern const ErrorMark kDownloadCancelled;
extern const ErrorMark kDownloadNetwork;
extern const ErrorMark kDownloadSignature;

Result<PackageBuffer> download_verified_package(const PackageDownload& job);

} // namespace merivane::updater
