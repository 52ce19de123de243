/*
 * Gives a running gtest test a scratch directory that lives as long as the object. The constructor
 * builds the path from the process id and the test's name, clears what an earlier run left there
 * and creates it. The helpers write files into it and return their paths, and the destructor
 * deletes the whole tree.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace merivane::agent::testing {

// A folder of this test's own, removed afterwards.
class AgentTempDir {
public:
    AgentTempDir() {
        // Null outside a running test, so the object must be created in a test or its fixture, not
        // as a global.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        // Parameterized tests have slashes in their names, which would otherwise turn into nested
        // folders.
        for (auto& c : name)
            if (c == '/') c = '_';
        path_ = std::filesystem::temp_directory_path() / ("agent-test-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~AgentTempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

    // A file of `size` bytes of `fill`; sparse when `sparse` (only its size counts).
    std::filesystem::path file(const std::string& name, std::size_t size, char fill = 'a', bool sparse = false) const {
        auto p = path_ / name;
        if (sparse) {
            std::ofstream(p, std::ios::binary).close();
            std::filesystem::resize_file(p, size);
            return p;
        }
        std::ofstream out(p, std::ios::binary);
        std::string block(64 * 1024, fill);
        // Writes whole blocks and then the rest: 150000 bytes go out as 65536, 65536 and 18928.
        for (std::size_t left = size; left > 0;) {
            const auto n = std::min(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        return p;
    }
    std::filesystem::path text(const std::string& name, const std::string& content) const {
        auto p = path_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

private:
    std::filesystem::path path_;
};

} // namespace merivane::agent::testing
