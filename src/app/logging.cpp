/*
 * Chooses log levels, builds the process logger and writes its lines without holding up the
 * threads that log. log_levels_from_env and build_log_plugin produce the settings, create_logger
 * turns them into sinks, and install_logger makes the result spdlog's default, once per process.
 * Each output sits behind a DetachedSink: log() queues a copy of the line, and a writer thread
 * running DetachedState::run takes whole batches and writes them to a RotatingLogFile or a
 * DescriptorSink. The queue is bounded, so a stalled output costs lines, which are counted and
 * reported, not unbounded memory.
 */
#include "app/logging.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "app/directories.hpp"
#include "app/texts.hpp"
#include "support/env.hpp"
#include "support/files/path_utils.hpp"
#include "support/log.hpp"
#include "support/ascii.hpp"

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

// An unset variable or one that is not UTF-8 falls back silently; only readable text that names no
// level is reported.
LogLevel level_from_variable(const char* name, LogLevel fallback, std::FILE* diagnostics) {
    auto value = env::get(name);
    if (!value || !is_valid_utf8(*value)) return fallback;
    if (auto level = parse_log_level(*value)) return *level;
    fmt::print(diagnostics, "[logging] invalid {}={}; using the next log level source\n", name, *value);
    return fallback;
}

// Mirrors spdlog's default logger, which is the process's.
std::atomic<bool> g_logger_installed{false};

} // namespace

std::optional<LogLevel> parse_log_level(std::string_view text) {
    // The index is cast to LogLevel, so the order here must match the enumerator values, as in
    // log_level_name. Case is ignored: "WARN" is index 2.
    static constexpr std::string_view names[] = {"off", "error", "warn", "info", "debug", "trace"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (ascii::iequals(text, names[i])) return static_cast<LogLevel>(i);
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
        // The flag sets both levels at once: "--app-log-level=debug" gives debug twice, and the
        // two variables are not read.
        if (auto level = parse_log_level(value)) return {*level, *level};
        fmt::print(diagnostics, "[logging] invalid {}{}; using the next log level source\n", level_flag, value);
        // The first flag decides even when its value is invalid; later ones are not tried and the
        // variables take over.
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
    // Computed once, so every later call returns the time of the first one, and file names built
    // from it agree for the whole run.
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
        // Before a logger is installed the message would have nowhere of ours to go, hence
        // standard error.
        if (logger_installed())
            log::error("{}", line);
        else
            fmt::print(stderr, "{}\n", line);
        config.folder = default_log_folder();
    }
    // Lower values are quieter, so the minimum can only restrict: at level debug a warn cap gives
    // warn, at level off it gives off.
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

// ---- detached sinks ----

struct QueuedLine {
    // The buffer owns its text. A plain log_msg only refers to the caller's memory, which may be
    // gone when the writer gets to it.
    std::optional<spdlog::details::log_msg_buffer> line; // none: the drop notice
    std::uint64_t dropped = 0;
};

// Shared by a detached sink and its writer thread, which keeps it (and the inner sink) alive.
struct DetachedState {
    std::shared_ptr<spdlog::sinks::sink> inner;
    std::size_t max_queued_bytes = 0;
    std::string reason;
    std::chrono::milliseconds flush_wait{0};

    // Guards the queue, its byte count, the entry counters, pending_drops and stopping. The two
    // atomics below are used outside it.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable written_cv;
    std::deque<QueuedLine> queue;
    std::size_t queued_bytes = 0;
    // Counts entries ever queued, notices included; written counts those the writer has finished.
    // Waiting for written to reach an earlier value of enqueued means everything queued up to then
    // has been handled.
    std::uint64_t enqueued = 0;
    std::uint64_t written = 0;
    std::uint64_t pending_drops = 0;
    bool stopping = false;
    // Set when the sink is dropped while its output stalls: what is left goes unwritten.
    std::atomic<bool> abandoned{false};
    // The running total for dropped_log_lines, whereas pending_drops is reset with each notice.
    std::atomic<std::uint64_t> dropped{0};

    // Under the lock: the notice for the lines dropped since the last one, in their place.
    void queue_drop_notice() {
        if (pending_drops == 0) return;
        queue.push_back(QueuedLine{std::nullopt, pending_drops});
        pending_drops = 0;
        ++enqueued;
    }

    // Exceptions stop here: one leaving the thread function would terminate the process. The
    // failed line is lost and the writer goes on.
    void write(const QueuedLine& entry) {
        try {
            if (entry.line) {
                inner->log(*entry.line);
                return;
            }
            const auto text = fmt::format("[logging] {} log lines dropped: {}", entry.dropped, reason);
            inner->log(spdlog::details::log_msg(spdlog::source_loc{}, "merivane", spdlog::level::warn, text));
        } catch (const std::exception& e) {
            fmt::print(stderr, "[logging] cannot write a log line: {}\n", e.what());
        }
    }

    void run() {
        // A closed standard output then fails the write instead of ending the process.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        ::pthread_setname_np(::pthread_self(), "log-writer");
        std::deque<QueuedLine> batch;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return !queue.empty() || pending_drops > 0 || stopping; });
                // Drops happen only behind every line still queued: the notice goes last.
                queue_drop_notice();
                // The wait ends with an empty queue only when stopping, so the thread leaves after
                // the last queued entry is written.
                if (queue.empty()) return;
                // The batch is empty at this point, so the swap empties the queue. Output then
                // happens without the lock, and log() never waits for a write.
                batch.swap(queue);
                // The limit covers waiting lines only; the batch being written is no longer
                // counted.
                queued_bytes = 0;
            }
            for (const auto& entry : batch) {
                if (abandoned.load()) return;
                write(entry);
            }
            try {
                inner->flush();
            } catch (const std::exception& e) {
                fmt::print(stderr, "[logging] cannot flush the log: {}\n", e.what());
            }
            {
                std::lock_guard lock(mutex);
                // Advanced only after the inner flush, so whoever waits on written_cv knows the
                // lines were flushed too. Failed lines count as well, or a waiter would sit out
                // its full timeout.
                written += batch.size();
            }
            written_cv.notify_all();
            batch.clear();
        }
    }
};

// An inner sink that can give up a write that is waiting for its output.
class AbandonableLogSink {
public:
    virtual void abandon() = 0;

protected:
    // Protected and not virtual: nobody can delete a sink through this interface, ownership stays
    // with the sink pointer.
    ~AbandonableLogSink() = default;
};

class DetachedSink final : public spdlog::sinks::sink {
public:
    explicit DetachedSink(std::shared_ptr<DetachedState> state) : state_(std::move(state)) {}
    // Starts the writer; throws std::system_error when no thread can be started.
    void start() {
        // The thread gets its own shared pointer to the state, not a pointer to this sink.
        writer_ = std::jthread([state = state_] { state->run(); });
    }
    ~DetachedSink() override {
        std::unique_lock lock(state_->mutex);
        state_->queue_drop_notice();
        state_->stopping = true;
        state_->wake.notify_one();
        // What was queued is written, for at most the flush wait; a stalled output is then given up.
        const auto target = state_->enqueued;
        const bool drained =
            state_->written_cv.wait_for(lock, state_->flush_wait, [&] { return state_->written >= target; });
        // The writer needs this mutex to finish, so joining while holding it would deadlock.
        lock.unlock();
        if (!drained) {
            state_->abandoned = true;
            // Interrupts a write already waiting for room. An inner sink without this interface
            // finishes its current line first, and the join waits for that.
            if (auto* abandonable = dynamic_cast<AbandonableLogSink*>(state_->inner.get())) abandonable->abandon();
        }
        if (writer_.joinable()) writer_.join();
    }

    void log(const spdlog::details::log_msg& msg) override {
        const std::size_t size = msg.payload.size() + msg.logger_name.size() + sizeof(QueuedLine);
        // The copy is made before taking the lock, to keep the locked section short.
        QueuedLine entry{spdlog::details::log_msg_buffer(msg), 0};
        {
            std::lock_guard lock(state_->mutex);
            // With a limit of 1000 and 900 queued, a line of size 150 is dropped. Into an empty
            // queue a line of any size is accepted, so an oversized one still gets written.
            if (!state_->queue.empty() && state_->queued_bytes + size > state_->max_queued_bytes) {
                ++state_->pending_drops;
                state_->dropped.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            // Placed before the new line, so the notice stands in the log where the missing lines
            // would have been.
            state_->queue_drop_notice();
            state_->queue.push_back(std::move(entry));
            state_->queued_bytes += size;
            ++state_->enqueued;
        }
        state_->wake.notify_one();
    }

    void flush() override {
        std::unique_lock lock(state_->mutex);
        state_->queue_drop_notice();
        // Fixed before waiting, so lines logged meanwhile by other threads do not prolong the
        // flush. On timeout the call simply returns and the writer carries on.
        const auto target = state_->enqueued;
        state_->wake.notify_one();
        state_->written_cv.wait_for(lock, state_->flush_wait, [&] { return state_->written >= target; });
    }

    // The inner sink formats on the writer thread; it locks its own formatter.
    void set_pattern(const std::string& pattern) override { state_->inner->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        state_->inner->set_formatter(std::move(formatter));
    }

    std::uint64_t dropped() const { return state_->dropped.load(std::memory_order_relaxed); }

private:
    std::shared_ptr<DetachedState> state_;
    std::jthread writer_;
};

class DescriptorSink final : public spdlog::sinks::base_sink<std::mutex>, public AbandonableLogSink {
public:
    explicit DescriptorSink(int fd) : fd_(fd) {}
    // Takes no lock: the sink's mutex is held by the very write that is waiting. That is why
    // abandoned_ is atomic, while broken_ is touched only under the mutex.
    void abandon() override { abandoned_ = true; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // After a hard write error every later line is discarded at once, so a closed output is
        // not tried again.
        if (broken_) return;
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        const char* data = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            // Waits for room in short steps (a blocking descriptor would hold the write itself),
            // so that an abandoned sink stops waiting.
            pollfd room{fd_, POLLOUT, 0};
            // At most 100 ms pass before abandoned_ is looked at again, which bounds how long the
            // destructor's join waits on a full pipe.
            const int polled = ::poll(&room, 1, 100);
            if (abandoned_) break;
            if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
            const ssize_t n = ::write(fd_, data, left);
            if (n > 0) {
                data += n;
                left -= static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            broken_ = true;
            return;
        }
    }
    void flush_() override {}

private:
    int fd_;
    bool broken_ = false;
    std::atomic<bool> abandoned_{false};
};

// The rotating log file of a folder, written through descriptors: the folder is held open and
// every file is opened beneath it with O_NOFOLLOW (mode 0600, close-on-exec), so that no link at
// a log's name is ever followed. Files rotate as spdlog's rotating sink names them: the file
// becomes <name>.1.log, <name>.1.log becomes <name>.2.log, ... up to the kept count, and a fresh
// file is made.
class RotatingLogFile final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RotatingLogFile(files::FileDescriptor folder, std::filesystem::path folder_path, std::string stem,
                    files::FileDescriptor file, std::size_t size, std::size_t max_size)
        : folder_(std::move(folder)), folder_path_(std::move(folder_path)), stem_(std::move(stem)),
          file_(std::move(file)), size_(size), max_size_(max_size) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        // With a limit of 1000 and 950 written, a line of 50 bytes still fits and one of 60
        // rotates first. An empty file takes any line, so a line longer than the limit does not
        // rotate endlessly.
        if (size_ > 0 && size_ + line.size() > max_size_) rotate();
        const char* data = line.data();
        for (std::size_t left = line.size(); left > 0;) {
            // A write may take only part of the line, so the loop continues from where it stopped.
            const ssize_t n = ::write(file_.get(), data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        size_ += line.size();
    }
    void flush_() override {}

private:
    std::string name_of(std::size_t index) const {
        return index == 0 ? stem_ + ".log" : fmt::format("{}.{}.log", stem_, index);
    }
    void rotate() {
        // Runs from the highest index down so that no file is overwritten before it has moved: .4
        // replaces .5, then .3 becomes .4, and finally the current file becomes .1. Renames of
        // files that do not exist yet fail and are ignored.
        for (std::size_t i = rotated_files_kept; i > 0; --i)
            ::renameat(folder_.get(), name_of(i - 1).c_str(), folder_.get(), name_of(i).c_str());
        auto fresh = files::open_own_file_at(folder_.get(), name_of(0), O_WRONLY | O_APPEND, log_file_mode, true);
        // Reset even if the new file cannot be made, so the next attempt comes after another
        // max_size_ bytes instead of at every line.
        size_ = 0;
        // Lines go on to the renamed file rather than nowhere.
        if (!fresh) {
            fmt::print(stderr, "[logging] cannot make a new log file {}: {}\n", (folder_path_ / name_of(0)).string(),
                       fresh.error().render());
            return;
        }
        file_ = std::move(*fresh);
    }

    files::FileDescriptor folder_;
    std::filesystem::path folder_path_;
    std::string stem_;
    files::FileDescriptor file_;
    std::size_t size_;
    std::size_t max_size_;
};

Result<spdlog::sink_ptr> open_file_sink(const std::filesystem::path& folder, const LogPluginConfig& config) {
    if (auto made = ensure_private_folder("log folder", folder, true); !made)
        return fail(Error::wrap(fmt::format("cannot create log folder {}", folder.string()), made.error()));
    // Owner and mode are checked on this descriptor, and the log files are opened beneath it, so
    // the folder checked is the folder used even if its path is replaced later.
    files::FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail(fmt::format("cannot use log folder {}: it is not private to the user", folder.string()));
    // With a limit of 0 every line after the first would rotate the files.
    if (config.max_file_size == 0) return fail(fmt::format("cannot use log folder {}: the file size limit is 0", folder.string()));
    const auto name = config.file_name + ".log";
    auto file = files::open_own_file_at(dir.get(), name, O_WRONLY | O_APPEND, log_file_mode, false);
    if (!file) {
        const auto why = files::escapes_root(file.error()) ? std::string("it is a symbolic link") : file.error().render();
        return fail(fmt::format("cannot open log file {}: {}", (folder / name).string(), why));
    }
    // The file may already hold text, as it is opened for appending; its present size is where
    // counting towards rotation starts.
    if (::fstat(file->get(), &st) != 0) return fail(fmt::format("cannot open log file {}", (folder / name).string()));
    return std::make_shared<RotatingLogFile>(std::move(dir), folder, config.file_name, std::move(*file),
                                             static_cast<std::size_t>(st.st_size),
                                             static_cast<std::size_t>(config.max_file_size));
}

} // namespace

std::shared_ptr<spdlog::sinks::sink> detached_sink(std::shared_ptr<spdlog::sinks::sink> inner,
                                                   std::size_t max_queued_bytes, std::string reason,
                                                   std::chrono::milliseconds flush_wait) {
    auto state = std::make_shared<DetachedState>();
    // Copied, not moved, because inner is returned below if the thread cannot be started.
    state->inner = inner;
    state->max_queued_bytes = max_queued_bytes;
    state->reason = std::move(reason);
    state->flush_wait = flush_wait;
    auto sink = std::make_shared<DetachedSink>(std::move(state));
    try {
        sink->start();
    } catch (const std::system_error& e) {
        fmt::print(stderr, "[logging] cannot start a log writer ({}); logging in place\n", e.what());
        // The half-built sink is destroyed here without waiting, since nothing was queued. The
        // caller gets a sink that writes on the logging thread, and dropped_log_lines returns none
        // for it.
        return inner;
    }
    return sink;
}

std::optional<std::uint64_t> dropped_log_lines(const spdlog::sinks::sink& sink) {
    if (const auto* detached = dynamic_cast<const DetachedSink*>(&sink)) return detached->dropped();
    return std::nullopt;
}

// The descriptor stays the caller's: the sink never closes it, so it must remain open as long as
// the sink is in use.
std::shared_ptr<spdlog::sinks::sink> descriptor_sink(int fd) { return std::make_shared<DescriptorSink>(fd); }

std::shared_ptr<spdlog::sinks::sink> standard_output_sink(int fd, std::size_t max_queued_bytes) {
    return detached_sink(descriptor_sink(fd), max_queued_bytes, std::string(standard_output_drop_reason),
                         log_flush_wait);
}

Result<std::shared_ptr<spdlog::logger>> create_logger(const LogPluginConfig& config) {
    // The configured folder, else the default one, else standard output alone: a folder that
    // cannot be written (a read-only data folder, a full disk) never stops the program.
    std::vector<spdlog::sink_ptr> sinks;
    std::vector<std::string> problems;
    // The default folder is tried only when the configured one gave no sink. Each failure is kept
    // and reported once the logger exists.
    for (const auto& folder : {config.folder, default_log_folder()}) {
        if (!sinks.empty()) break;
        auto file = open_file_sink(folder, config);
        if (file)
            sinks.push_back(detached_sink(std::move(*file), log_file_queue_limit, std::string(log_file_drop_reason),
                                          log_flush_wait));
        else
            problems.push_back(file.error().render());
    }
    if (sinks.empty()) problems.push_back("logging to standard output only");
    sinks.push_back(standard_output_sink());
    auto logger = std::make_shared<spdlog::logger>("merivane", sinks.begin(), sinks.end());
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e %l %v");
    logger->set_level(to_spdlog(config.level));
    // No flush level: the writers flush whenever their queue runs empty, and a flush waits.
    for (const auto& problem : problems) {
        // Sent to both places: standard error shows it at once, and the logger records it in
        // whichever outputs were opened.
        fmt::print(stderr, "[logging] {}\n", problem);
        logger->warn("[logging] {}", problem);
    }
    return logger;
}

Result<> install_logger(std::shared_ptr<spdlog::logger> logger, LogLevel level) {
    bool expected = false;
    // The exchange lets exactly one caller through, even when several threads try together; the
    // others get the error and leave the default logger untouched.
    if (!g_logger_installed.compare_exchange_strong(expected, true))
        return fail("a process-wide logger is already installed");
    logger->set_level(to_spdlog(level));
    spdlog::set_default_logger(std::move(logger));
    // Applies the level to the loggers registered with spdlog as well, not just to this one.
    spdlog::set_level(to_spdlog(level));
    return {};
}

bool logger_installed() { return g_logger_installed.load(); }

Result<> install_process_logger(const LogPluginConfig& config) {
    return install_logger(MUST(create_logger(config)), config.level); // never fails: it falls back
}

} // namespace merivane::app
