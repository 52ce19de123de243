#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace merivane::files {

// A temporary index folder; removed with its content when the last holder lets go of it, so a
// run that still searches a folder keeps it even after another run replaced it in the registry.
class IndexDir {
public:
    // Creates a fresh, uniquely named folder in the system's temporary folder.
    static std::shared_ptr<IndexDir> create();
    ~IndexDir();
    const std::string& path() const { return path_; }

private:
    explicit IndexDir(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// `search_index_dirs`: the most recent batch index per root, of one application's searches.
// Replacing or removing an entry drops the registry's hold on the old folder. Thread-safe.
class IndexDirs {
public:
    void register_dir(const std::string& root_path, std::shared_ptr<IndexDir> dir);
    void remove(const std::string& root_path);
    std::shared_ptr<IndexDir> find(const std::string& root_path) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<IndexDir>> dirs_;
};

} // namespace merivane::files
