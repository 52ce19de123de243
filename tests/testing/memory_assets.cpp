/*
 * Serves assets from maps filled at construction. Lookups and listings return copies, so a caller
 * can't change the table through a result.
 */
#include "testing/memory_assets.hpp"

namespace merivane::testing {

MemoryAssetTable::MemoryAssetTable(std::map<std::string, std::string> files, std::vector<std::string> hashes,
                                   std::map<std::string, std::vector<std::string>> page_hashes)
    : files_(std::move(files)), hashes_(std::move(hashes)), page_hashes_(std::move(page_hashes)) {}

// The match is exact: "index.html" is found under that key only, and an unknown path gives nullopt
// rather than an empty text.
std::optional<std::string> MemoryAssetTable::get(std::string_view path) const {
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

// Sorted by path, since the map is walked in key order.
std::vector<std::string> MemoryAssetTable::paths() const {
    std::vector<std::string> out;
    for (const auto& [path, _] : files_) out.push_back(path);
    return out;
}

std::vector<std::string> MemoryAssetTable::csp_hashes() const { return hashes_; }

std::map<std::string, std::vector<std::string>> MemoryAssetTable::page_csp_hashes() const { return page_hashes_; }

} // namespace merivane::testing
