#pragma once

#include <filesystem>
#include <string>

#include "support/result.hpp"

namespace merivane::updater::testing {

struct MsiOptions {
    std::string version = "9.9.9";
    std::string upgrade_code = "a2b12dd1-40e5-44de-b25b-f8930aa09b41";
    std::string arch = "x64"; // wixl's -a: x64 or x86
};

// Builds a real installer package with wixl in `folder`; returns its bytes.
Result<std::string> build_msi(const std::filesystem::path& folder, const MsiOptions& options = {});

} // namespace merivane::updater::testing
