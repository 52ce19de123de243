#include "plugins/files/get_icon_for_file/icon_cache/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "plugins/files/get_icon_for_file/icon_files.hpp"
#include "support/files/path_components.hpp"
#include "plugins/files/text_case.hpp"
#include "support/log.hpp"

namespace merivane::files {
namespace {

types::Error cache_error(std::int32_t code, std::string message) { return {code, std::move(message)}; }

bool parse_u32(std::string_view text, std::uint32_t& out) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool well_formed_icon_name(std::string_view name) {
    name.remove_suffix(4); // ".png"
    auto underscore = name.rfind('_');
    if (underscore == std::string_view::npos) return false;
    auto key = name.substr(0, underscore);
    auto size = name.substr(underscore + 1);
    if (key.size() != 25 || !key.starts_with("v4_")) return false;
    for (char c : key.substr(3))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    auto x = size.find('x');
    std::uint32_t w = 0, h = 0;
    return x != std::string_view::npos && parse_u32(size.substr(0, x), w) && parse_u32(size.substr(x + 1), h) &&
           w > 0 && h > 0;
}

} // namespace

types::IconManifest load_manifest(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (errno != ENOENT) log::warn("[ensure_manifest_loaded] failed to read manifest: {}", system_error_text(errno));
        return {};
    }
    std::stringstream text;
    text << in.rdbuf();
    auto manifest = wire::read_text<types::IconManifest>(text.str());
    if (!manifest) {
        log::warn("[ensure_manifest_loaded] failed to parse manifest: {}", manifest.error());
        return {};
    }
    if (manifest->version != types::kIconManifestVersion) {
        log::warn("[ensure_manifest_loaded] unsupported manifest version: {}", manifest->version);
        return {};
    }
    return std::move(*manifest);
}

Result<std::string> serialize_manifest(const types::IconManifest& manifest) {
    std::string out;
    wire::write_indented(manifest, out);
    return out;
}

Result<> write_manifest_file(const std::string& target, const std::string& bytes) {
    log::debug("[manifest_commit] writing {}", target);
    std::string folder;
    if (!parent_of(target, folder) || folder.empty()) return fail(cache_error(502, "Manifest path has no parent"));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(cache_error(501, "Failed to create icon dir: " + ec.message()));
    auto temp = join_path(folder, fmt::format("manifest.json.tmp_{}_{}", ::getpid(), next_icon_temp_counter()));
    auto failed = [&](std::string_view what, int error) {
        ::unlink(temp.c_str());
        return fail(cache_error(502, std::string(what) + system_error_text(error)));
    };
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return failed("Create manifest temp failed: ", errno);
    for (std::size_t done = 0; done < bytes.size();) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return failed("Write manifest temp failed: ", e);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        return failed("Flush manifest temp failed: ", e);
    }
    ::close(fd);
    if (auto moved = replace_file(temp, target); !moved) {
        ::unlink(temp.c_str());
        return fail(Error::coded(502, "Replace icon manifest failed", moved.error()));
    }
    return {};
}

void sweep_icon_folder(const std::string& folder) {
    std::error_code ec;
    auto pid = std::to_string(::getpid());
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (!valid_utf8(name)) continue;
        bool remove = false;
        if (name.ends_with(".png")) {
            remove = !well_formed_icon_name(name);
        } else if (name.starts_with(".tmp_icon_") && name.ends_with(".tmp")) {
            std::string_view middle(name);
            middle = middle.substr(10, middle.size() - 14);
            auto last = middle.rfind('_');
            auto second = last == std::string_view::npos ? last : middle.rfind('_', last - 1);
            if (second != std::string_view::npos) {
                auto field = middle.substr(second + 1, last - second - 1);
                std::uint64_t value = 0;
                auto [ptr, e] = std::from_chars(field.data(), field.data() + field.size(), value);
                if (e == std::errc() && ptr == field.data() + field.size() && std::string(field) != pid) remove = true;
            }
        }
        if (remove) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

std::vector<types::Icon> normalize_icon_list(std::vector<types::Icon> icons) {
    std::erase_if(icons, [](const types::Icon& i) { return i.width == 0 || i.height == 0; });
    std::stable_sort(icons.begin(), icons.end(), [](const types::Icon& a, const types::Icon& b) {
        return std::tie(a.width, a.height, a.path) < std::tie(b.width, b.height, b.path);
    });
    std::vector<types::Icon> out;
    for (auto& i : icons)
        if (out.empty() || out.back().width != i.width || out.back().height != i.height) out.push_back(std::move(i));
    return out;
}

SourceFingerprint fingerprint_of(const types::IconManifestEntry& entry) {
    return {entry.source_modified_ms, entry.source_size};
}

std::optional<std::vector<types::Icon>> manifest_validate(const types::IconManifestEntry& entry, const std::string& key,
                                                          const std::string& folder, const std::string& path) {
    log::debug("[manifest_validate] app_key={}", key);
    if (entry.status != types::IconEntryStatus::Ready || entry.icons.empty()) return std::nullopt;
    if (normalize_app_path(path) != entry.normalized_app_path) return std::nullopt;
    auto current = source_fingerprint(path);
    if (!current || !fingerprint_matches(fingerprint_of(entry), *current)) return std::nullopt;
    std::vector<types::Icon> icons;
    for (const auto& icon : entry.icons) {
        if (icon.width == 0 || icon.height == 0) return std::nullopt;
        auto file = join_path(folder, icon_file_name(key, icon.width, icon.height));
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;
        icons.push_back({file, icon.width, icon.height});
    }
    icons = normalize_icon_list(std::move(icons));
    if (icons.empty()) return std::nullopt;
    return icons;
}

types::IconManifestEntry make_ready_entry(const std::string& path, std::vector<types::Icon> icons) {
    auto f = source_fingerprint(path).value_or(SourceFingerprint{});
    return {path, normalize_app_path(path), f.modified_ms, f.size, types::IconEntryStatus::Ready,
            normalize_icon_list(std::move(icons)), std::nullopt};
}

types::IconManifestEntry make_failed_entry(const std::string& path, const types::Error& error) {
    auto f = source_fingerprint(path).value_or(SourceFingerprint{});
    return {path, normalize_app_path(path), f.modified_ms, f.size, types::IconEntryStatus::Failed, {},
            types::IconManifestError{error.code, error.message, now_ms()}};
}

} // namespace merivane::files
