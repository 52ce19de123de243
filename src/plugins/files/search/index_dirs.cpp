#include "plugins/files/search/index_dirs.hpp"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace merivane::files {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<IndexDir>> dirs;
};
Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

std::shared_ptr<IndexDir> IndexDir::create() {
    auto base = std::filesystem::temp_directory_path().string() + "/merivane-search-XXXXXX";
    if (!::mkdtemp(base.data())) return nullptr;
    return std::shared_ptr<IndexDir>(new IndexDir(base));
}

IndexDir::~IndexDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec); // errors ignored
}

void register_index_dir(const std::string& root_path, std::shared_ptr<IndexDir> dir) {
    std::shared_ptr<IndexDir> old;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto& slot = r.dirs[root_path];
    old = std::exchange(slot, std::move(dir));
    // `old` is released after the lock, when the scope ends.
}

void remove_index_dir(const std::string& root_path) {
    std::shared_ptr<IndexDir> old;
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        auto it = r.dirs.find(root_path);
        if (it == r.dirs.end()) return;
        old = std::move(it->second);
        r.dirs.erase(it);
    }
}

std::shared_ptr<IndexDir> find_index_dir(const std::string& root_path) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.dirs.find(root_path);
    return it == r.dirs.end() ? nullptr : it->second;
}

} // namespace merivane::files
