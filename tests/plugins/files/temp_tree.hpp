/*
 * Builds throwaway folder trees for tests and reads trees back for comparison. A TempTree creates
 * its root on construction, resolves relative names below it and deletes it at the end of its
 * life. The free functions take full paths and work on any folder.
 */
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace merivane::files::testing {

// A private folder under the system's temporary folder, removed with everything in it.
class TempTree {
public:
    explicit TempTree(const char* base = nullptr) {
        std::string pattern = std::string(base ? base : "/tmp") + "/merivane-files-XXXXXX";
        // mkdtemp() overwrites the X's in place, so pattern holds the real name afterwards. The
        // base folder must exist. Aborting on failure keeps root_ from ever being empty, which
        // would turn path("a") into "/a".
        if (!::mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
    }
    ~TempTree() {
        std::error_code ec;
        // The error_code overload reports a failed removal in ec instead of throwing out of the
        // destructor.
        std::filesystem::remove_all(root_, ec);
    }
    // A copy would delete the same folder a second time, while the other object still uses it.
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    void write(const std::string& relative, const std::string& content) const {
        auto p = std::filesystem::path(path(relative));
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream is closed at the end of this statement, so the content can be read
        // once write() returns. An existing file is replaced.
        std::ofstream(p, std::ios::binary) << content;
    }
    void mkdir(const std::string& relative) const { std::filesystem::create_directories(path(relative)); }
    void symlink(const std::string& target, const std::string& relative) const {
        std::filesystem::create_symlink(target, path(relative));
    }

private:
    std::string root_;
};

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool exists_entry(const std::string& path) {
    struct stat st {};
    // lstat() does not follow links, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

// The tree below `root` as relative path -> "dir", "link:<target>" or the file's content.
inline std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    // A missing root gives an empty map, and a root that is not a folder gives a single "." entry.
    if (!exists_entry(root)) return out;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(root))) {
        out["."] = read_file(root);
        return out;
    }
    for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
        auto rel = std::filesystem::relative(e.path(), root).string();
        // Must come before is_directory(), which follows links and would record a link to a folder
        // as "dir".
        if (e.is_symlink())
            out[rel] = "link:" + std::filesystem::read_symlink(e.path()).string();
        else if (e.is_directory())
            out[rel] = "dir";
        else
            out[rel] = read_file(e.path());
    }
    return out;
}

// Names in a folder that begin with `prefix`.
inline int count_prefixed(const std::string& folder, const std::string& prefix) {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
}

} // namespace merivane::files::testing
