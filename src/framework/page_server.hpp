#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.hpp"
#include "framework/config.hpp"

namespace merivane::framework {

struct HttpAnswer {
    unsigned status = 200;
    std::string content_type;
    std::string body;
    std::string csp; // empty: no Content-Security-Policy header
};

// Serves the embedded assets to the pages: "/" is "index.html", HTML pages get the page init
// scripts at the top of their head, and every answer carries the configured security policy with
// the script digests and a fresh nonce. Stateless after construction; thread-safe.
class PageServer {
public:
    // `init_scripts` run in every page, in order, before the page's own scripts.
    PageServer(const AssetTable& assets, SecurityConfig security, std::vector<std::string> init_scripts);

    // `target` is the request target ("/index.html?token=..."); the query is ignored.
    HttpAnswer serve(std::string_view target) const;

    static std::string content_type_for(std::string_view path);

private:
    const AssetTable& assets_;
    SecurityConfig security_;
    std::vector<std::string> scripts_;      // escaped, ready to inline
    std::vector<std::string> script_hashes_; // of scripts_
    std::vector<std::string> asset_hashes_;
    std::map<std::string, std::vector<std::string>> page_hashes_;
};

} // namespace merivane::framework
