/*
 * Defines an in-memory asset table that tests can hand to code expecting the framework's asset
 * interface. Everything it returns is given to its constructor, and no method changes it
 * afterwards.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.hpp"

namespace merivane::testing {

inline constexpr std::string_view blank_page = "<html><head></head><body></body></html>";

// Pages held in memory, for applications built in tests.
class MemoryAssetTable : public framework::AssetTable {
public:
    // Without arguments the table holds one page, the blank one under "index.html", and no hashes.
    // Passing `files` replaces that default, so the blank page must then be listed if it is still
    // wanted.
    explicit MemoryAssetTable(std::map<std::string, std::string> files = {{"index.html", std::string(blank_page)}},
                              std::vector<std::string> hashes = {},
                              std::map<std::string, std::vector<std::string>> page_hashes = {});

    std::optional<std::string> get(std::string_view path) const override;
    std::vector<std::string> paths() const override;
    std::vector<std::string> csp_hashes() const override;
    std::map<std::string, std::vector<std::string>> page_csp_hashes() const override;

private:
    std::map<std::string, std::string> files_;
    std::vector<std::string> hashes_;
    std::map<std::string, std::vector<std::string>> page_hashes_;
};

} // namespace merivane::testing
