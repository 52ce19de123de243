#include "app/logging.hpp"

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "app/directories.hpp"
#include "support/env.hpp"

namespace merivane::app {
namespace {

struct LevelCase;
void PrintTo(const LevelCase& c, std::ostream* os);
struct LevelCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> app_env;
    std::optional<std::string> engine_env;
    LogLevel app;
    LogLevel engine;
    std::string diagnostics;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class LogLevelSources : public ::testing::TestWithParam<LevelCase> {
protected:
    void SetUp() override {
        saved_app_ = env::get("MERIVANE_LOG_LEVEL");
        saved_engine_ = env::get("MERIVANE_CEF_LOG_LEVEL");
    }
    void TearDown() override {
        restore("MERIVANE_LOG_LEVEL", saved_app_);
        restore("MERIVANE_CEF_LOG_LEVEL", saved_engine_);
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            env::set(name, *value);
        else
            env::unset(name);
    }
    std::optional<std::string> saved_app_, saved_engine_;
};

TEST_P(LogLevelSources, PicksFirstValidSourceAndReportsInvalidOnes) {
    const auto& c = GetParam();
    restore("MERIVANE_LOG_LEVEL", c.app_env);
    restore("MERIVANE_CEF_LOG_LEVEL", c.engine_env);
    char* buf = nullptr;
    std::size_t size = 0;
    std::FILE* diag = open_memstream(&buf, &size);
    auto levels = log_levels_from_env(c.args, diag);
    std::fclose(diag);
    std::string written(buf, size);
    std::free(buf);
    EXPECT_EQ(levels.app, c.app);
    EXPECT_EQ(levels.engine, c.engine);
    EXPECT_EQ(written, c.diagnostics);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogLevelSources,
    ::testing::Values(
        LevelCase{"defaults", {"prog"}, std::nullopt, std::nullopt, LogLevel::info, LogLevel::warn, ""},
        LevelCase{"flag_overrides_both_env", {"prog", "--app-log-level=DEBUG"}, "error", "trace", LogLevel::debug,
                  LogLevel::debug, ""},
        LevelCase{"two_argument_form_ignored", {"prog", "--app-log-level", "debug"}, std::nullopt, std::nullopt,
                  LogLevel::info, LogLevel::warn, ""},
        LevelCase{"invalid_flag_falls_to_env", {"prog", "--app-log-level=loud"}, "trace", std::nullopt,
                  LogLevel::trace, LogLevel::warn,
                  "[logging] invalid --app-log-level=loud; using the next log level source\n"},
        LevelCase{"invalid_env_uses_default", {"prog"}, "verbose", "Error", LogLevel::info, LogLevel::error,
                  "[logging] invalid MERIVANE_LOG_LEVEL=verbose; using the next log level source\n"},
        LevelCase{"invalid_engine_env", {"prog"}, "off", "x", LogLevel::off, LogLevel::warn,
                  "[logging] invalid MERIVANE_CEF_LOG_LEVEL=x; using the next log level source\n"},
        LevelCase{"first_flag_counts", {"prog", "--app-log-level=warn", "--app-log-level=trace"}, std::nullopt,
                  std::nullopt, LogLevel::warn, LogLevel::warn, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogLevelNames, ParseIsCaseInsensitiveAndStrict) {
    EXPECT_EQ(parse_log_level("TRACE"), LogLevel::trace);
    EXPECT_EQ(parse_log_level("Off"), LogLevel::off);
    EXPECT_EQ(parse_log_level("warning"), std::nullopt);
    EXPECT_EQ(parse_log_level(""), std::nullopt);
    EXPECT_EQ(parse_log_level("info "), std::nullopt);
}

TEST(SessionStamp, HasLocalDateTimeShapeAndIsStable) {
    const std::string& stamp = session_stamp();
    ASSERT_EQ(stamp.size(), 19u);
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[10], '_');
    EXPECT_EQ(stamp[13], '-');
    EXPECT_EQ(&stamp, &session_stamp());
}

TEST(LogPlugin, UsesPrefixStampSizeLimitAndCapsSourcesAtGlobalLevel) {
    auto config = build_log_plugin(LogLevel::warn);
    EXPECT_EQ(config.plugin_name, "log");
    EXPECT_EQ(config.file_name, std::string(app_log_prefix) + session_stamp());
    EXPECT_EQ(config.max_file_size, 10485760u);
    for (const auto& limit : config.source_limits) EXPECT_LE(limit.max, LogLevel::warn) << limit.source;
    auto off = build_log_plugin(LogLevel::off);
    for (const auto& limit : off.source_limits) EXPECT_EQ(limit.max, LogLevel::off) << limit.source;
}

// A folder that cannot be written (a read-only data folder) never stops the program: the logger
// falls back to the default log folder, then to standard output alone.
class LoggerFallback : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = env::get("XDG_DATA_HOME");
        std::string pattern = (std::filesystem::temp_directory_path() / "merivane-log-fallback-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::ofstream(dir_ / "file") << "a file where a folder is expected";
        config_.folder = dir_ / "file" / "logs"; // cannot be created, whoever runs the test
        config_.file_name = "session";
    }
    void TearDown() override {
        if (saved_) env::set("XDG_DATA_HOME", *saved_);
        else env::unset("XDG_DATA_HOME");
        std::filesystem::remove_all(dir_);
    }
    std::optional<std::string> saved_;
    std::filesystem::path dir_;
    LogPluginConfig config_;
};

TEST_F(LoggerFallback, UnwritableFolderFallsBackToTheDefaultLogFolder) {
    env::set("XDG_DATA_HOME", (dir_ / "data").string());
    ::testing::internal::CaptureStderr();
    auto logger = create_logger(config_);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(logger.has_value());
    EXPECT_EQ((*logger)->sinks().size(), 2u);
    EXPECT_NE(diagnostics.find("cannot create log folder " + config_.folder.string()), std::string::npos) << diagnostics;
    (*logger)->info("after the fallback");
    (*logger)->flush();
    const auto fallback = default_log_folder() / "session.log";
    EXPECT_TRUE(fallback.string().starts_with((dir_ / "data").string())) << fallback;
    std::ifstream in(fallback);
    std::string contents((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(contents.find("after the fallback"), std::string::npos);
    EXPECT_NE(contents.find("cannot create log folder"), std::string::npos) << "the fallback is in the log too";
}

TEST_F(LoggerFallback, NoWritableFolderLeavesStandardOutput) {
    env::set("XDG_DATA_HOME", (dir_ / "file" / "data").string());
    ::testing::internal::CaptureStderr();
    auto logger = create_logger(config_);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(logger.has_value());
    EXPECT_EQ((*logger)->sinks().size(), 1u);
    EXPECT_NE(diagnostics.find("logging to standard output only"), std::string::npos) << diagnostics;
}

bool close_on_exec_descriptor_of(const std::filesystem::path& file) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) != file) continue;
        const int fd = std::stoi(entry.path().filename().string());
        return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
    }
    ADD_FAILURE() << "no descriptor open on " << file;
    return false;
}

TEST_F(LoggerFallback, LogFileIsCloseOnExecAlsoAfterRotation) {
    config_.folder = dir_ / "logs";
    config_.max_file_size = 256;
    auto logger = MUST(create_logger(config_));
    EXPECT_TRUE(close_on_exec_descriptor_of(config_.file_path()));
    for (int i = 0; i < 20; ++i) logger->info("a line long enough to rotate the file after a few of them");
    logger->flush();
    EXPECT_TRUE(std::filesystem::exists(dir_ / "logs" / "session.1.log")) << "rotated";
    EXPECT_TRUE(close_on_exec_descriptor_of(config_.file_path()));
}

} // namespace
} // namespace merivane::app

namespace merivane::app {
namespace {

TEST(ProcessLogger, InstallsOnceAndWritesToTheSessionFile) {
    auto folder = std::filesystem::temp_directory_path() / ("merivane-log-" + std::to_string(::getpid()));
    LogPluginConfig config;
    config.folder = folder;
    config.level = LogLevel::info;
    config.file_name = std::string(app_log_prefix) + session_stamp();
    auto logger = create_logger(config);
    ASSERT_TRUE(logger.has_value()) << logger.error().render();
    ASSERT_TRUE(install_logger(*logger, config.level).has_value());
    EXPECT_TRUE(logger_installed());
    auto second = create_logger(config);
    ASSERT_TRUE(second.has_value());
    auto refused = install_logger(*second, LogLevel::trace);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().render(), "a process-wide logger is already installed");

    spdlog::info("[test] written line");
    spdlog::debug("[test] below the level");
    spdlog::default_logger()->flush();
    std::ifstream in(config.file_path());
    std::string contents((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(contents.find("[test] written line"), std::string::npos);
    EXPECT_EQ(contents.find("below the level"), std::string::npos);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace merivane::app
