#include "generated/embedded_asset_table.hpp"

#include <zstd.h>

#include <algorithm>

#include <fmt/format.h>

namespace merivane::generated {

EmbeddedAssetTable::EmbeddedAssetTable()
    : EmbeddedAssetTable(embedded::assets(), embedded::csp_digests(), embedded::page_digests()) {}

EmbeddedAssetTable::EmbeddedAssetTable(std::span<const embedded::CompressedAsset> assets,
                                       std::span<const std::string_view> digests,
                                       std::span<const embedded::PageDigests> pages)
    : assets_(assets), digests_(digests), pages_(pages) {}

std::optional<std::string> EmbeddedAssetTable::get(std::string_view path) const {
    const auto it = std::ranges::lower_bound(assets_, path, {}, &embedded::CompressedAsset::path);
    if (it == assets_.end() || it->path != path)
        return std::nullopt;

    // The packer writes every frame with its size; anything else is a broken build.
    const auto size = ZSTD_getFrameContentSize(it->data.data(), it->data.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN)
        panic(fmt::format("embedded asset \"{}\" is not a sized zstd frame", path));
    std::string out(static_cast<std::size_t>(size), '\0');
    const auto n = ZSTD_decompress(out.data(), out.size(), it->data.data(), it->data.size());
    if (ZSTD_isError(n) || n != out.size())
        panic(fmt::format("embedded asset \"{}\" does not decompress: {}", path,
                          ZSTD_isError(n) ? ZSTD_getErrorName(n) : "size mismatch"));
    return out;
}

std::vector<std::string> EmbeddedAssetTable::paths() const {
    std::vector<std::string> out;
    out.reserve(assets_.size());
    for (const auto& a : assets_)
        out.emplace_back(a.path);
    return out;
}

std::vector<std::string> EmbeddedAssetTable::csp_hashes() const {
    return {digests_.begin(), digests_.end()};
}

std::map<std::string, std::vector<std::string>> EmbeddedAssetTable::page_csp_hashes() const {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& page : pages_)
        out.emplace(std::string(page.page), std::vector<std::string>(page.digests.begin(), page.digests.end()));
    return out;
}

} // namespace merivane::generated
