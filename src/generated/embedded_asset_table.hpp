#pragma once

#include <span>

#include "framework/assets.hpp"
#include "support/panic.hpp"
#include "generated/embedded_asset_data.hpp"

namespace merivane::generated {

// The pages compiled into the program. Refers to the compressed data in place (nothing is
// copied at construction) and decompresses an asset on every get(). Safe to call from any
// thread: it holds no mutable state.
class EmbeddedAssetTable final : public framework::AssetTable {
public:
    // The program's own pages, packed from web/ at build time.
    EmbeddedAssetTable();
    // Any data of the same form; `assets` and `pages` sorted by path.
    EmbeddedAssetTable(std::span<const embedded::CompressedAsset> assets, std::span<const std::string_view> digests,
                       std::span<const embedded::PageDigests> pages);

    std::optional<std::string> get(std::string_view path) const override;
    std::vector<std::string> paths() const override;
    std::vector<std::string> csp_hashes() const override;
    std::map<std::string, std::vector<std::string>> page_csp_hashes() const override;

private:
    std::span<const embedded::CompressedAsset> assets_;
    std::span<const std::string_view> digests_;
    std::span<const embedded::PageDigests> pages_;
};

} // namespace merivane::generated
