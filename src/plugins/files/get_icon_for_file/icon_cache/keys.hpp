#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace merivane::files {

// Whether a cached icon still belongs to its application file.
struct SourceFingerprint {
    std::optional<std::uint64_t> modified_ms;
    std::optional<std::uint64_t> size;
};

// Trimmed of white space and surrounding quotes, separators folded to "/" runs of one, "."
// components dropped, lower-cased (full Unicode mapping).
std::string normalize_app_path(std::string_view path);
// "v4_" + the first 22 characters of the URL-safe Base64 of SHA-256(normalised path).
std::string app_key(std::string_view path);
// The file's modification time and size (links followed); none for a folder, a missing path or a
// path holding a NUL byte.
std::optional<SourceFingerprint> source_fingerprint(std::string_view path);
bool fingerprint_matches(const SourceFingerprint& stored, const SourceFingerprint& current);
// Milliseconds since 1970; 0 before it.
std::uint64_t now_ms();

} // namespace merivane::files
