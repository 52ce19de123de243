#pragma once

#include <map>
#include <string>
#include <vector>

#include "framework/assets.hpp"

namespace merivane::testing {

inline constexpr std::string_view blank_page = "<html><head></head><body></body></html>";

// Pages held in memory, for applications built in tests.
class MemoryAssetTable : public framework::AssetTable {
public:
    explicit MemoryAssetTable(std::map<std::string, std::string> files = {{"index.html", std::string(blank_page)}},
                              std::vector<std::string> hashes = {},
                              std::map<std::string, std::vector<std::string>> page_hashes = {})
        : files_(std::move(files)), hashes_(std::move(hashes)), page_hashes_(std::move(page_hashes)) {}

    std::optional<std::string> get(std::string_view path) const override {
        auto it = files_.find(std::string(path));
        if (it == files_.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> paths() const override {
        std::vector<std::string> out;
        for (const auto& [path, _] : files_) out.push_back(path);
        return out;
    }
    std::vector<std::string> csp_hashes() const override { return hashes_; }
    std::map<std::string, std::vector<std::string>> page_csp_hashes() const override { return page_hashes_; }

private:
    std::map<std::string, std::string> files_;
    std::vector<std::string> hashes_;
    std::map<std::string, std::vector<std::string>> page_hashes_;
};

} // namespace merivane::testing
