#include "app/startup_log.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/logging.hpp"
#include "support/random.hpp"

namespace merivane::app {
namespace {

// The start-up log written by a process that ends before the logger exists is, like the other
// log files, readable by the user alone.
TEST(StartupLogFile, IsReadableByTheUserAlone) {
    reset_startup_log();
    const mode_t saved_umask = ::umask(022);
    const auto folder = std::filesystem::temp_directory_path() / ("merivane-startup-log-" + random::hex_token(6));
    std::filesystem::create_directories(folder);
    startup_log("[startup] a line before the logger");
    write_startup_log_file(folder);
    const auto file = folder / (std::string(startup_log_prefix) + session_stamp() + ".log");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::ifstream in(file);
    std::string contents((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(contents, "[startup] a line before the logger\n");
    std::filesystem::remove_all(folder);
    ::umask(saved_umask);
}

} // namespace
} // namespace merivane::app
