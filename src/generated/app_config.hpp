#pragma once

#include <string_view>

#include "framework/config.hpp"
#include "generated/version.hpp"

namespace merivane::generated {

inline constexpr std::string_view product_name = "Merivane";
inline constexpr std::string_view main_binary_name = "merivane";
inline constexpr std::string_view app_identifier = "com.merivane.merivane";

// Loopback origins under which the framework serves its IPC and asset protocols to the pages.
inline constexpr std::string_view ipc_loopback_origin = "http://ipc.localhost";
inline constexpr std::string_view asset_loopback_origin = "http://asset.localhost";

inline constexpr std::string_view dev_server_url = "http://localhost:1420/";

// Base64 of a two-line minisign public-key file. Ours, as the release key is not in this
// repository: no package verifies against it until the updater's setting supplies the real one.
inline constexpr std::string_view updater_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMEE2NTMzM0UxNTg0QUU1OQpSV1Jacm9RVlBqTmxDdHdDKzhidkRqWWh1YnF"
    "vQW9JOVowM210OTA1NWU4TEl1S2F1TWp0dnFaMAo=";
// Placeholder host; the updater's environment setting overrides the address.
inline constexpr std::string_view updater_endpoint =
    "https://merivane-releases.eu-01.object-storage.example.com/updates/stable/windows-x86_64/latest.json";

// The configuration tree: identity, the main window, page security, asset scope, build,
// packaging and plugin settings. Constant; panics only if a constant above fails to parse.
framework::AppConfig build_app_config();

} // namespace merivane::generated
