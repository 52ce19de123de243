#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merivane::framework {

// The pages compiled into the program. get() decompresses on each request.
class AssetTable {
public:
    virtual ~AssetTable() = default;
    virtual void setup() {}
    // Path without a leading slash, e.g. "index.html"; nothing when there is no such asset.
    virtual std::optional<std::string> get(std::string_view path) const = 0;
    virtual std::vector<std::string> paths() const = 0;
    // Script digests in the hash-source form of a content security policy ("'sha256-...'").
    virtual std::vector<std::string> csp_hashes() const = 0;
    // Per HTML page, its own digest list.
    virtual std::map<std::string, std::vector<std::string>> page_csp_hashes() const = 0;
};

} // namespace merivane::framework
