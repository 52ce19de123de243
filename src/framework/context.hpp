#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/acl.hpp"
#include "framework/assets.hpp"
#include "framework/config.hpp"

namespace merivane::framework {

struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba; // width * height * 4 bytes
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;
    std::string build;
    static std::optional<SemVer> parse(std::string_view text);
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
