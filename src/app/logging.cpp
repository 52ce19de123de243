#include "app/logging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "app/directories.hpp"
#include "app/texts.hpp"
#include "support/env.hpp"

namespace merivane::app {
namespace {

constexpr std::string_view level_flag = "--app-log-level=";
constexpr std::size_t rotated_files_kept = 5;

spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
    case LogLevel::off: return spdlog::level::off;
    case LogLevel::error: return spdlog::level::err;
    case LogLevel::warn: return spdlog::level::warn;
    case LogLevel::info: return spdlog::level::info;
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::trace: return spdlog::level::trace;
    }
    return spdlog::level::info;
}

LogLevel level_from_variable(const char* name, LogLevel fallback, std::FILE* diagnostics) {
    auto value = env::get(name);
    if (!value || !is_valid_utf8(*value)) return fallback;
    if (auto level = parse_log_level(*value)) return *level;
    fmt::print(diagnostics, "[logging] invalid {}={}; using the next log level source\n", name, *value);
    return fallback;
}

std::atomic<bool> g_logger_installed{false};

} // namespace

std::optional<LogLevel> parse_log_level(std::string_view text) {
    static constexpr std::string_view names[] = {"off", "error", "warn", "info", "debug", "trace"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (text.size() == names[i].size() &&
            std::equal(text.begin(), text.end(), names[i].begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
            return static_cast<LogLevel>(i);
    }
    return std::nullopt;
}

std::string_view log_level_name(LogLevel level) {
    static constexpr std::string_view names[] = {"off", "error", "warn", "info", "debug", "trace"};
    return names[static_cast<std::size_t>(level)];
}

LogLevels log_levels_from_env(const std::vector<std::string>& args, std::FILE* diagnostics) {
    for (const auto& arg : args) {
        if (!is_valid_utf8(arg) || !arg.starts_with(level_flag)) continue;
        std::string_view value = std::string_view(arg).substr(level_flag.size());
        if (auto level = parse_log_level(value)) return {*level, *level};
        fmt::print(diagnostics, "[logging] invalid {}{}; using the next log level source\n", level_flag, value);
        break;
    }
    return {level_from_variable("MERIVANE_LOG_LEVEL", LogLevel::info, diagnostics),
            level_from_variable("MERIVANE_CEF_LOG_LEVEL", LogLevel::warn, diagnostics)};
}

LogLevels log_levels_from_env(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    return log_levels_from_env(args);
}

const std::string& session_stamp() {
    static const std::string stamp = [] {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &local);
        return std::string(buf);
    }();
    return stamp;
}

LogPluginConfig build_log_plugin(LogLevel level) {
    LogPluginConfig config;
    config.level = level;
    config.file_name = std::string(app_log_prefix) + session_stamp();
    if (auto folder = logs_path()) {
        config.folder = *folder;
    } else {
        auto line = fmt::format("build_log_plugin: logs_path failed ({}); falling back to default log dir",
                                folder.error());
        if (logger_installed())
            spdlog::error("{}", line);
        else
            fmt::print(stderr, "{}\n", line);
        config.folder = default_log_folder();
    }
    auto capped = [level](LogLevel cap) { return std::min(cap, level); };
    // Third-party sources that are noisy at lower levels.
    config.source_limits = {
        {"html_parser", capped(LogLevel::error)},
        {"css_selectors", capped(LogLevel::error)},
        {"shortcut_reader", capped(LogLevel::error)},
        {"glob", capped(LogLevel::warn)},
        {"updater_plugin", LogLevel::off},
    };
    return config;
}

namespace {

// The rotating file of `folder`, close-on-exec like every descriptor the program opens: spdlog
// opens (and reopens on rotation) with plain fopen, so the flag is set on each new stream.
Result<spdlog::sink_ptr> open_file_sink(const std::filesystem::path& folder, const LogPluginConfig& config) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(fmt::format("cannot create log folder {}: {}", folder.string(), ec.message()));
    const auto path = folder / (config.file_name + ".log");
    spdlog::file_event_handlers handlers;
    handlers.after_open = [](const spdlog::filename_t&, std::FILE* stream) {
        const int fd = ::fileno(stream);
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    };
    try {
        return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            path.string(), static_cast<std::size_t>(config.max_file_size), rotated_files_kept, false, handlers);
    } catch (const spdlog::spdlog_ex& e) {
        return fail(fmt::format("cannot open log file {}: {}", path.string(), e.what()));
    }
}

} // namespace

Result<std::shared_ptr<spdlog::logger>> create_logger(const LogPluginConfig& config) {
    // The configured folder, else the default one, else standard output alone: a folder that
    // cannot be written (a read-only data folder, a full disk) never stops the program.
    std::vector<spdlog::sink_ptr> sinks;
    std::vector<std::string> problems;
    for (const auto& folder : {config.folder, default_log_folder()}) {
        if (!sinks.empty()) break;
        auto file = open_file_sink(folder, config);
        if (file) sinks.push_back(std::move(*file));
        else problems.push_back(file.error().render());
    }
    if (sinks.empty()) problems.push_back("logging to standard output only");
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    auto logger = std::make_shared<spdlog::logger>("merivane", sinks.begin(), sinks.end());
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e %l %v");
    logger->set_level(to_spdlog(config.level));
    logger->flush_on(spdlog::level::warn);
    for (const auto& problem : problems) {
        fmt::print(stderr, "[logging] {}\n", problem);
        logger->warn("[logging] {}", problem);
    }
    return logger;
}

Result<> install_logger(std::shared_ptr<spdlog::logger> logger, LogLevel level) {
    bool expected = false;
    if (!g_logger_installed.compare_exchange_strong(expected, true))
        return fail("a process-wide logger is already installed");
    logger->set_level(to_spdlog(level));
    spdlog::set_default_logger(std::move(logger));
    spdlog::set_level(to_spdlog(level));
    spdlog::flush_every(std::chrono::seconds(1));
    return {};
}

bool logger_installed() { return g_logger_installed.load(); }

Result<> install_process_logger(const LogPluginConfig& config) {
    return install_logger(MUST(create_logger(config)), config.level); // never fails: it falls back
}

} // namespace merivane::app
