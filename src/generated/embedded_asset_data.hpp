#pragma once

#include <span>
#include <string_view>

namespace merivane::generated::embedded {

// One page file compressed with zstd (the frame records its decompressed size).
struct CompressedAsset {
    std::string_view path; // relative to the web root, '/'-separated, no leading slash
    std::span<const unsigned char> data;
};

struct PageDigests {
    std::string_view page;
    std::span<const std::string_view> digests; // "'sha256-...'" of the page's inline scripts
};

// Defined by the source that the asset packer generates from web/ at build time; the data
// lives in the program image.
std::span<const CompressedAsset> assets(); // sorted by path
std::span<const std::string_view> csp_digests(); // of all pages, first occurrence order, no repeats
std::span<const PageDigests> page_digests(); // one entry per HTML page, sorted by path

} // namespace merivane::generated::embedded
