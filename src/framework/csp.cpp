#include "framework/csp.hpp"
#include "support/base64.hpp"

#include <sodium.h>

#include <algorithm>
#include <map>

namespace merivane::framework {

namespace {
constexpr std::string_view script_directive = "script-src";
constexpr std::string_view default_directive = "default-src";
} // namespace

std::string csp_script_hash(std::string_view script) {
    // libsodium rather than OpenSSL: a start-up page hashes its scripts, and OpenSSL's one-shot
    // digest loads its configuration and providers, megabytes of code and heap nothing else needs.
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
    return "'sha256-" + base64::encode(std::span<const std::uint8_t>(digest, sizeof digest)) + "'";
}

std::string build_csp(const CspDirectives& policy, const std::vector<std::string>& untouched,
                      const std::vector<std::string>& script_hashes, std::string_view nonce) {
    if (policy.empty())
        return {};
    std::map<std::string, std::string> sorted(policy.begin(), policy.end());
    auto is_untouched = [&](std::string_view name) {
        return std::find(untouched.begin(), untouched.end(), name) != untouched.end();
    };
    if (!sorted.contains(std::string(script_directive)) && !is_untouched(script_directive)) {
        if (auto it = sorted.find(std::string(default_directive)); it != sorted.end())
            sorted.emplace(std::string(script_directive), it->second);
    }
    std::string out;
    for (auto& [name, sources] : sorted) {
        if (!out.empty())
            out += "; ";
        out += name;
        std::string value = sources;
        if (name == script_directive && !is_untouched(name)) {
            for (const auto& hash : script_hashes) {
                if (value.find(hash) == std::string::npos)
                    value += (value.empty() ? "" : " ") + hash;
            }
            if (!nonce.empty())
                value += (value.empty() ? "'nonce-" : " 'nonce-") + std::string(nonce) + "'";
        }
        if (!value.empty())
            out += " " + value;
    }
    return out;
}

} // namespace merivane::framework
