#include "platform/registry/desktop_entry.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "support/files/path_components.hpp"
#include "support/files/path_utils.hpp"

namespace merivane::platform::registry {
namespace {

Result<std::filesystem::path> desktop_base(const char* variable, std::string_view home_relative) {
    if (const char* set = std::getenv(variable); set && *set == '/') return std::filesystem::path(set);
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return fail(fmt::format("neither {} nor HOME names a folder", variable));
    return std::filesystem::path(home) / home_relative;
}

// A desktop entry's string value: the escapes of its format.
std::string desktop_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// One Exec argument in double quotes: '"', '`', '$' and '\' escaped, '%' doubled.
std::string desktop_exec_argument(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
        if (c == '%') out.push_back('%');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string desktop_list(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += desktop_value(item) + ";";
    return out;
}

Result<> desktop_write_replacing(const std::filesystem::path& path, std::string_view text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
    GError* error = nullptr;
    // g_file_set_contents writes a temporary file beside it and renames it over the old one.
    if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
        std::string message = fmt::format("cannot write {}: {}", path.string(), error->message);
        g_error_free(error);
        return fail(std::move(message));
    }
    return {};
}

} // namespace

Result<std::filesystem::path> applications_folder() { return TRY(desktop_base("XDG_DATA_HOME", ".local/share")) / "applications"; }

Result<std::filesystem::path> mimeapps_list() { return TRY(desktop_base("XDG_CONFIG_HOME", ".config")) / "mimeapps.list"; }

std::string desktop_entry_text(const DesktopEntry& entry) {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + desktop_value(entry.name) + "\n";
    if (!entry.comment.empty()) text += "Comment=" + desktop_value(entry.comment) + "\n";
    // The Exec value is itself a string value: its quoting comes first, then the escapes.
    text += "Exec=" + desktop_value(desktop_exec_argument(entry.exe.string()) + " %u") + "\n";
    text += "TryExec=" + desktop_value(entry.exe.string()) + "\n";
    text += "Terminal=false\n";
    if (!entry.mime_types.empty()) text += "MimeType=" + desktop_list(entry.mime_types) + "\n";
    if (!entry.categories.empty()) text += "Categories=" + desktop_list(entry.categories) + "\n";
    return text;
}

Result<std::filesystem::path> write_desktop_entry(const DesktopEntry& entry) {
    if (entry.id.empty() || entry.id.find('/') != std::string::npos || !entry.id.ends_with(".desktop"))
        return fail(fmt::format("not a desktop entry name: {}", entry.id));
    auto path = TRY(applications_folder()) / entry.id;
    TRY(desktop_write_replacing(path, desktop_entry_text(entry)));
    return path;
}

Result<> set_default_handler(std::string_view desktop_id, std::string_view mime_type) {
    static constexpr const char* kDefaults = "Default Applications";
    const auto path = TRY(mimeapps_list());
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
    auto folder = TRY(files::open_folder(path.parent_path().string()));
    const std::string name = path.filename().string();
    // The list as it is, read only when its name is a file itself: a link there is not read and
    // the new list takes its place.
    std::string old_text;
    if (const int fd = ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        files::FileDescriptor list(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(fmt::format("cannot read {}: not a file", path.string()));
        char chunk[16384];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(fmt::format("cannot read {}: {}", path.string(), files::system_error_text(errno)));
            old_text.append(chunk, static_cast<std::size_t>(n));
        }
    } else if (errno == ELOOP) {
        // Gone before the new list is made, so that it takes nothing of what the link names.
        if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT)
            return fail(fmt::format("cannot replace {}: {}", path.string(), files::system_error_text(errno)));
    } else if (errno != ENOENT) {
        return fail(fmt::format("cannot read {}: {}", path.string(), files::system_error_text(errno)));
    }
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    const auto flags = static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
    if (!old_text.empty() && !g_key_file_load_from_data(file, old_text.data(), old_text.size(), flags, &error)) {
        std::string message = fmt::format("cannot read {}: {}", path.string(), error->message);
        g_error_free(error);
        g_key_file_free(file);
        return fail(std::move(message));
    }
    const std::string key(mime_type);
    const std::string value = std::string(desktop_id) + ";";
    g_key_file_set_string(file, kDefaults, key.c_str(), value.c_str());
    gsize length = 0;
    gchar* text = g_key_file_to_data(file, &length, nullptr);
    g_key_file_free(file);
    std::size_t offset = 0;
    // Renamed over the name, link or file, keeping an existing file's mode.
    auto written = files::write_temp_file_at(folder.get(), name, path.string(), [&](char* buffer, std::size_t size) -> long {
        const auto n = std::min(size, static_cast<std::size_t>(length) - offset);
        std::memcpy(buffer, text + offset, n);
        offset += n;
        return static_cast<long>(n);
    });
    g_free(text);
    return written;
}

} // namespace merivane::platform::registry
