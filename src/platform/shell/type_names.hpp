#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace merivane::platform::shell {

// The shell's type names ("Text Document"), which depend on the extension alone; the file need not
// exist. This machine's shell knows no names unless a test registered one. Thread-safe.
class TypeNames {
public:
    // The name for `path`; nothing when the shell knows none. May block.
    std::optional<std::string> query(std::string_view path) const;

    // Test-facing: the name answered for paths whose extension, ignoring ASCII case, is `extension`.
    void set(std::string extension, std::string name);
    void clear();
    // How many times query was asked.
    std::size_t queries() const { return queries_.load(); }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> names_;
    mutable std::atomic<std::size_t> queries_{0};
};

} // namespace merivane::platform::shell
