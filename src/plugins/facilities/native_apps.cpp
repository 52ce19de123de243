/*
 * Builds a map from display name to program path out of desktop entry files and serves it as JSON.
 * The environment gives the folders; each folder is walked, its files are parsed, and each entry's
 * program is resolved to an executable before the entry is accepted. Folder results are merged in
 * order, so later folders win. The process-wide index goes through these steps once, while the
 * builder can be called with other sources.
 */
#include "plugins/facilities/native_apps.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/win/desktop.hpp"
#include "support/log.hpp"
#include "support/ascii.hpp"

namespace merivane::facilities {

namespace {

namespace fs = std::filesystem;

// An unset or empty variable takes the fallback. Empty parts are dropped: "/a::/b" gives "/a" from
// 0 to 2, nothing at 3, and "/b" from 4 to 6.
std::vector<fs::path> split_folder_list(const char* value, std::string_view fallback) {
    std::string text = value && *value ? value : std::string(fallback);
    std::vector<fs::path> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(':', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.emplace_back(text.substr(start, end - start));
        // Moving past the separator also ends the loop, since the last part sets start to one more
        // than the text's size.
        start = end + 1;
    }
    return out;
}

struct DesktopEntry {
    std::string type, name, exec;
    bool no_display = false, hidden = false;
};

// Reads the keys of the [Desktop Entry] group; localized keys (Name[de]) are not the name.
std::optional<DesktopEntry> read_desktop_entry(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    DesktopEntry entry;
    std::string line;
    bool in_group = false;
    while (std::getline(in, line)) {
        // Files with CRLF line ends would otherwise keep the '\r' in the group name and in the
        // values.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Another group header switches reading off again, so a Name or Exec in an action
            // group does not replace the main one.
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group) continue;
        // Only the first '=' separates, so "Exec=env A=B" keeps "env A=B" as its value. When a key
        // is repeated, its last value stays.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        auto value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        if (key == "Type") entry.type = value;
        else if (key == "Name") entry.name = value;
        else if (key == "Exec") entry.exec = value;
        else if (key == "NoDisplay") entry.no_display = value == "true";
        else if (key == "Hidden") entry.hidden = value == "true";
    }
    return entry;
}

// The program of an Exec line: its first word, quotes and backslash escapes removed.
std::string exec_program(std::string_view exec) {
    std::string word;
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            // Inside quotes a backslash gives way to the character after it, so an escaped quote
            // does not end the quoted part.
            if (c == '\\' && i + 1 < exec.size()) word += exec[++i];
            else if (c == '"') quoted = false;
            else word += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ' ' || c == '\t') {
            // Blanks before the word are skipped and the first one after it ends it: "/opt/My
            // App/run" in quotes followed by %U gives /opt/My App/run.
            if (!word.empty()) break;
        } else {
            word += c;
        }
    }
    return word;
}

// The file type is checked too, because directories usually carry the execute permission as well.
// Errors count as not executable.
bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> resolve_program(const std::string& program, const std::vector<fs::path>& search_path) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) {
        fs::path path(program);
        // A relative path with a slash is refused: its meaning would depend on the process's
        // working directory.
        if (!path.is_absolute() || !is_executable_file(path)) return std::nullopt;
        return path;
    }
    // The first folder that has the program wins, as in a shell's PATH lookup.
    for (const auto& folder : search_path)
        if (auto candidate = folder / program; is_executable_file(candidate)) return candidate;
    return std::nullopt;
}

// Entries of one folder, subfolders included; the desktop-file id (path relative to the folder)
// is not kept: equal display names replace each other, as the index is keyed by name.
void walk_application_folder(const fs::path& folder, const std::vector<fs::path>& search_path, AppIndex& index) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        // A folder that does not exist is normal for these lists and is passed over without a
        // warning.
        if (ec != std::errc::no_such_file_or_directory)
            log::warn("[walk_dir] failed read_dir for {}: {}", folder.string(), ec.message());
        return;
    }
    std::vector<fs::path> files;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            log::warn("[walk_dir] failed read_dir for {}: {}", folder.string(), ec.message());
            break;
        }
        if (it->path().extension() == ".desktop" && it->is_regular_file(ec)) files.push_back(it->path());
    }
    // Directory order is unspecified. Sorting makes the winner among equal display names
    // predictable: of a.desktop and b.desktop in one folder, both named Editor, b's program is
    // kept.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        auto entry = read_desktop_entry(file);
        if (!entry || entry->type != "Application" || entry->no_display || entry->hidden || entry->name.empty()) continue;
        auto target = resolve_program(exec_program(entry->exec), search_path);
        if (!target) continue;
        // Both sides are lower-cased, so "Uninstall Foo" is left out, as is a plain name whose
        // program path contains the word.
        if (ascii::lower(entry->name).find("uninstall") != std::string::npos ||
            ascii::lower(target->string()).find("uninstall") != std::string::npos)
            continue;
        index[entry->name] = target->string();
    }
}

} // namespace

AppIndexSources app_index_sources_from_environment() {
    AppIndexSources sources;
    for (auto& folder : split_folder_list(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share"))
        sources.application_folders.push_back(folder / "applications");
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // The user's folder comes after the system folders, which lets a user's entry replace a system
    // entry of the same name.
    if (data_home && *data_home)
        sources.application_folders.push_back(fs::path(data_home) / "applications");
    else if (home && *home)
        sources.application_folders.push_back(fs::path(home) / ".local/share/applications");
    sources.search_path = split_folder_list(std::getenv("PATH"), "/usr/local/bin:/usr/bin:/bin");
    return sources;
}

AppIndex build_app_index(const AppIndexSources& sources) {
    AppIndex index;
    for (const auto& folder : sources.application_folders) {
        AppIndex found;
        walk_application_folder(folder, sources.search_path, found);
        // Assignment, unlike insert, replaces the target an earlier folder gave for this name.
        for (auto& [name, target] : found) index[name] = std::move(target);
    }
    return index;
}

const AppIndex& app_index() {
    // Initialization of a local static is thread-safe, so concurrent first calls build one index.
    // Applications installed later do not appear until the process restarts.
    static const AppIndex index = build_app_index(app_index_sources_from_environment());
    return index;
}

Json os_application_list(const AppIndex& index,
                         const std::function<std::optional<std::string>(const std::string& exe)>& icon_path) {
    Json data = Json::array();
    for (const auto& [name, exe] : index) {
        Json item = Json::object();
        item["app_name"] = name;
        item["exe_path"] = exe;
        // An empty callback is allowed and gives every application a null icon.
        auto icon = icon_path ? icon_path(exe) : std::nullopt;
        item["icon_path"] = icon ? Json(*icon) : Json(nullptr);
        data.push_back(std::move(item));
    }
    Json reply = Json::object();
    reply["status"] = "OK";
    reply["data"] = std::move(data);
    return reply;
}

// The code is read at the time of the call, so call this right after the failing operation, before
// another one can change it.
std::string format_last_error() { return platform::win::describe_error(platform::win::get_last_error()); }

} // namespace merivane::facilities
