#include "plugins/files/get_icon_for_file/icon_cache/keys.hpp"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <chrono>

#include "support/files/path_components.hpp"
#include "plugins/files/text_case.hpp"
#include "support/ascii.hpp"
#include "support/base64.hpp"

namespace merivane::files {
namespace {

// Blanks, then quotes, then the blanks inside them.
std::string_view trim_app_path(std::string_view path) { return ascii::trim(ascii::trim(ascii::trim(path), "\"")); }

} // namespace

std::string normalize_app_path(std::string_view path) {
    auto trimmed = trim_app_path(path);
    std::string joined;
    for (auto part : path_components(trimmed)) {
        if (part == "/") {
            joined = "/";
            continue;
        }
        if (!joined.empty() && joined.back() != '/') joined.push_back('/');
        joined.append(part);
    }
    if (joined.empty()) joined = std::string(trimmed);
    return lower_utf8(lossy_utf8(joined));
}

std::string app_key(std::string_view path) {
    auto normalized = normalize_app_path(path);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(normalized.data()), normalized.size(), digest);
    const auto encoded = base64::encode(std::span<const std::uint8_t>(digest, sizeof digest), base64::Alphabet::Url,
                                        base64::Padding::Unpadded);
    return "v4_" + encoded.substr(0, 22);
}

std::optional<SourceFingerprint> source_fingerprint(std::string_view path) {
    std::string trimmed(trim_app_path(path));
    struct stat st {};
    if (trimmed.empty() || has_nul_byte(trimmed) || ::stat(trimmed.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    SourceFingerprint f;
    if (st.st_mtim.tv_sec >= 0)
        f.modified_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    f.size = static_cast<std::uint64_t>(st.st_size);
    return f;
}

bool fingerprint_matches(const SourceFingerprint& stored, const SourceFingerprint& current) {
    return stored.modified_ms == current.modified_ms && stored.size && stored.size == current.size;
}

std::uint64_t now_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

} // namespace merivane::files
