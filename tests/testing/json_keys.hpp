#pragma once

#include <string>
#include <vector>

#include "support/json.hpp"

namespace merivane::testing {

// The keys of a JSON object text, in the order written.
inline std::vector<std::string> json_object_keys(const std::string& text) {
    std::vector<std::string> keys;
    const Json parsed = Json::parse(text);
    for (const auto& [k, v] : parsed.items()) keys.push_back(k);
    return keys;
}

} // namespace merivane::testing
