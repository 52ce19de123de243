#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/acl.hpp"
#include "framework/assets.hpp"
#include "framework/config.hpp"
#include "support/semver.hpp"

namespace merivane::framework {

struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba; // width * height * 4 bytes
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name; // internal lower-case name
};

// Everything the framework needs to build the application.
struct GeneratedContext {
    AppConfig config;
    std::unique_ptr<AssetTable> assets;
    Icon default_window_icon;
    std::optional<Icon> app_icon;
    PackageInfo package_info;
    AuthorityBuilder authority; // one-shot
    std::vector<std::string> global_scripts;
};

} // namespace merivane::framework
