#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/crash/process_dump.hpp"
#include "platform/win/desktop.hpp"
#include "platform/win/hung_windows.hpp"

// The watch over hosted native applications' processes: a process whose visible window stays hung
// is dumped into the dump folder (the newest few kept), at most once per cool-down. `check` runs
// at the caller's ticks with the caller's clock; the application's slot ticks it every
// poll_interval on a thread of its own. Nothing in this build adds a process: no native
// application is launched.
namespace merivane::facilities {

using WatchClock = std::chrono::steady_clock;

struct WatchConfig {
    std::filesystem::path dump_dir;
    WatchClock::duration poll_interval = std::chrono::seconds(5);
    WatchClock::duration hang_threshold = std::chrono::seconds(10);
    WatchClock::duration dump_cooldown = std::chrono::seconds(300);
    std::size_t keep_dumps = 5;
    std::uint32_t dump_type = 0; // MiniDumpNormal
};

struct WatchEvent {
    enum class Kind : std::uint8_t { DumpWritten, ProcessExited, DumpFailed } kind;
    std::uint32_t pid = 0;
    std::string detail; // the dump's path, or the failure's text
    std::optional<std::uint32_t> exit_code;
};

// The local data folder's "dumps"; without one, "merivane-dumps" in the user's runtime folder
// ($XDG_RUNTIME_DIR), or "merivane-dumps-<uid>" in the temporary folder when there is none.
std::filesystem::path dump_directory(const std::optional<std::filesystem::path>& local_data);
// Deletes all but the `keep` newest ".dmp" files (any letter case) of the folder; other files stay.
void prune_old_dumps(const std::filesystem::path& folder, std::size_t keep);
// "<pid>_<local time %Y%m%d_%H%M%S>.dmp".
std::string dump_file_name(std::uint32_t pid, std::chrono::system_clock::time_point when);

class ProcessWatch {
public:
    using EventSink = std::function<void(const WatchEvent&)>;
    ProcessWatch(WatchConfig config, std::shared_ptr<platform::crash::ProcessDumps> dumps,
                 std::shared_ptr<const platform::win::HungWindows> hung, EventSink on_event);

    void watch(std::uint32_t pid, std::vector<platform::win::Hwnd> windows);
    // Queued; taken at the next check.
    void unwatch(std::uint32_t pid);
    // The process ended: dropped from the watch and reported.
    void process_exited(std::uint32_t pid, std::optional<std::uint32_t> exit_code);
    // One check at `now`; false once the watch has stopped.
    bool check(WatchClock::time_point now, std::chrono::system_clock::time_point wall = std::chrono::system_clock::now());
    // Drops every process; the next check ends the watch.
    void stop_all();
    std::size_t watched() const;
    WatchClock::duration poll_interval() const { return config_.poll_interval; }

private:
    // Logs the event as the event side does, then hands it to the sink.
    void report(const WatchEvent& event);

    struct Watched {
        std::vector<platform::win::Hwnd> windows;
        std::optional<WatchClock::time_point> hung_since;
        std::optional<WatchClock::time_point> last_dump;
    };
    enum class RunState : std::uint8_t { Stopped, Running, StopRequested };

    WatchConfig config_;
    std::shared_ptr<platform::crash::ProcessDumps> dumps_;
    std::shared_ptr<const platform::win::HungWindows> hung_;
    EventSink on_event_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Watched> processes_;
    RunState run_state_ = RunState::Running;
    std::mutex unwatch_mutex_;
    std::vector<std::uint32_t> unwatch_queue_;
};

// The application's watch, state the area's install makes: the watch is made by `make` at the
// first call, then the same one is answered. Making it starts its poll thread ("process-watch"),
// which checks at once and then every poll_interval until the watch stops; the slot joins it when
// it goes. Thread-safe.
class ProcessWatchSlot {
public:
    ProcessWatchSlot() = default;
    ProcessWatchSlot(const ProcessWatchSlot&) = delete;
    ProcessWatchSlot& operator=(const ProcessWatchSlot&) = delete;
    ~ProcessWatchSlot();

    std::shared_ptr<ProcessWatch> watch(const std::function<std::shared_ptr<ProcessWatch>()>& make);
    // Asks the watch, when there is one, to stop (`ProcessWatch::stop_all`); its poll thread ends
    // at the check it is woken for.
    void stop_all();

private:
    void poll(std::shared_ptr<ProcessWatch> watch);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    bool closing_ = false;
    std::shared_ptr<ProcessWatch> watch_;
    std::thread poller_;
};

} // namespace merivane::facilities
