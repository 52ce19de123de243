/*
 * Ties temporary index folders on disk to shared ownership, with a locked map naming the current
 * one for each root. Deleting a folder tree can be slow, so the map's hold is let go outside the
 * lock.
 */
#include "plugins/files/search/index_dirs.hpp"

#include <cstdlib>
#include <filesystem>

namespace merivane::files {
std::shared_ptr<IndexDir> IndexDir::create() {
    auto base = std::filesystem::temp_directory_path().string() + "/merivane-search-XXXXXX";
    // Fills in the X's in place, so base then holds the real path.
    if (!::mkdtemp(base.data())) return nullptr;
    return std::shared_ptr<IndexDir>(new IndexDir(base));
}

IndexDir::~IndexDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec); // errors ignored
}

void IndexDirs::register_dir(const std::string& root_path, std::shared_ptr<IndexDir> dir) {
    // Declared before the lock, hence destroyed after it.
    std::shared_ptr<IndexDir> old;
    std::lock_guard lock(mutex_);
    auto& slot = dirs_[root_path];
    old = std::exchange(slot, std::move(dir));
    // `old` is released after the lock, when the scope ends.
}

void IndexDirs::remove(const std::string& root_path) {
    std::shared_ptr<IndexDir> old;
    {
        std::lock_guard lock(mutex_);
        auto it = dirs_.find(root_path);
        if (it == dirs_.end()) return;
        // Moved out so that the erase deletes no folder under the lock.
        old = std::move(it->second);
        dirs_.erase(it);
    }
}

std::shared_ptr<IndexDir> IndexDirs::find(const std::string& root_path) const {
    std::lock_guard lock(mutex_);
    auto it = dirs_.find(root_path);
    return it == dirs_.end() ? nullptr : it->second;
}

} // namespace merivane::files
