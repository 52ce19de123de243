#include "plugins/facilities/process_watch.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <pthread.h>
#include <unistd.h>

#include "platform/win/hung_windows.hpp"
#include "support/log.hpp"
#include "support/ascii.hpp"

namespace merivane::facilities {

namespace {

namespace pfs = std::filesystem;

bool is_dump_file(const pfs::path& path) {
    return ascii::iequals(path.extension().string(), ".dmp");
}

} // namespace

pfs::path dump_directory(const std::optional<pfs::path>& local_data) {
    if (local_data) return *local_data / "dumps";
    log::warn("watchproc: app_local_data_dir недоступен, дампы уйдут во временный каталог");
    // The user's own runtime folder, not the shared temporary one: dumps hold process memory.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return pfs::path(runtime) / "merivane-dumps";
    return pfs::temp_directory_path() / ("merivane-dumps-" + std::to_string(::getuid()));
}

void prune_old_dumps(const pfs::path& folder, std::size_t keep) {
    std::error_code ec;
    pfs::directory_iterator it(folder, ec);
    if (ec) {
        log::warn("watchproc: не удалось прочитать каталог дампов {}: {}", folder.string(), ec.message());
        return;
    }
    std::vector<std::pair<pfs::file_time_type, pfs::path>> dumps;
    for (; it != pfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!it->is_regular_file(ec) || it->is_symlink(ec) || !is_dump_file(it->path())) continue;
        dumps.emplace_back(it->last_write_time(ec), it->path());
    }
    if (dumps.size() <= keep) return;
    std::sort(dumps.begin(), dumps.end());
    for (std::size_t i = 0; i + keep < dumps.size(); ++i) {
        if (!pfs::remove(dumps[i].second, ec) && ec)
            log::warn("watchproc: не удалось удалить старый дамп {}: {}", dumps[i].second.string(), ec.message());
    }
}

std::string dump_file_name(std::uint32_t pid, std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    return std::to_string(pid) + "_" + stamp + ".dmp";
}

ProcessWatch::ProcessWatch(WatchConfig config, std::shared_ptr<platform::crash::ProcessDumps> dumps,
                           std::shared_ptr<const platform::win::HungWindows> hung, EventSink on_event)
    : config_(std::move(config)), dumps_(std::move(dumps)), hung_(std::move(hung)), on_event_(std::move(on_event)) {
    log::info("watchproc: наблюдение запущено");
}

void ProcessWatch::watch(std::uint32_t pid, std::vector<platform::win::Hwnd> windows) {
    std::lock_guard lock(mutex_);
    processes_[pid] = Watched{std::move(windows), std::nullopt, std::nullopt};
}

void ProcessWatch::unwatch(std::uint32_t pid) {
    std::lock_guard lock(unwatch_mutex_);
    unwatch_queue_.push_back(pid);
}

void ProcessWatch::process_exited(std::uint32_t pid, std::optional<std::uint32_t> exit_code) {
    {
        std::lock_guard lock(mutex_);
        processes_.erase(pid);
    }
    report({WatchEvent::Kind::ProcessExited, pid, {}, exit_code});
}

void ProcessWatch::report(const WatchEvent& event) {
    switch (event.kind) {
    case WatchEvent::Kind::DumpWritten:
        log::warn("watchproc: приложение pid={:x} не отвечает, дамп: {}", event.pid, event.detail);
        break;
    case WatchEvent::Kind::DumpFailed:
        log::error("watchproc: дамп pid={:x} не снят: {}", event.pid, event.detail);
        break;
    case WatchEvent::Kind::ProcessExited:
        if (event.exit_code)
            log::info("watchproc: приложение pid={:x} завершилось, код {}", event.pid, *event.exit_code);
        else
            log::warn("watchproc: приложение pid={:x} завершилось, код не получен", event.pid);
        break;
    }
    if (on_event_) on_event_(event);
}

bool ProcessWatch::check(WatchClock::time_point now, std::chrono::system_clock::time_point wall) {
    {
        std::lock_guard lock(mutex_);
        if (run_state_ != RunState::Running) {
            run_state_ = RunState::Stopped;
            log::debug("watchproc: наблюдение остановлено");
            return false;
        }
    }
    std::vector<std::uint32_t> leaving;
    {
        std::lock_guard lock(unwatch_mutex_);
        leaving.swap(unwatch_queue_);
    }
    for (auto pid : leaving) {
        std::lock_guard lock(mutex_);
        if (processes_.erase(pid)) log::debug("watchproc: снят с наблюдения pid={:x}", pid);
    }
    std::vector<std::pair<std::uint32_t, std::vector<platform::win::Hwnd>>> snapshot;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [pid, w] : processes_) snapshot.emplace_back(pid, w.windows);
    }
    for (const auto& [pid, windows] : snapshot) {
        const bool hung = std::any_of(windows.begin(), windows.end(), [this](platform::win::Hwnd w) {
            return platform::win::is_window_visible(w) && hung_->is_hung_app_window(w);
        });
        {
            std::lock_guard lock(mutex_);
            auto it = processes_.find(pid);
            if (it == processes_.end()) continue;
            auto& entry = it->second;
            if (!hung) {
                entry.hung_since.reset();
                continue;
            }
            if (!entry.hung_since) entry.hung_since = now;
            const bool due = now - *entry.hung_since >= config_.hang_threshold &&
                             (!entry.last_dump || now - *entry.last_dump >= config_.dump_cooldown);
            if (!due) continue;
            entry.last_dump = now; // a failed dump waits the cool-down too
        }
        log::warn("watchproc: pid={:x} не отвечает, снимаем дамп", pid);
        const auto path = config_.dump_dir / dump_file_name(pid, wall);
        std::string failure;
        std::error_code ec;
        pfs::create_directories(config_.dump_dir, ec);
        if (ec) {
            failure = "Не удалось создать каталог для дампов: " + ec.message();
        } else if (auto written = dumps_->write(pid, path, config_.dump_type); !written) {
            failure = written.error().render();
        } else {
            prune_old_dumps(config_.dump_dir, config_.keep_dumps);
        }
        if (failure.empty()) {
            log::info("watchproc: дамп pid={:x} записан в {}", pid, path.string());
            report({WatchEvent::Kind::DumpWritten, pid, path.string(), std::nullopt});
        } else {
            log::error("watchproc: не удалось снять дамп pid={:x}: {}", pid, failure);
            report({WatchEvent::Kind::DumpFailed, pid, failure, std::nullopt});
        }
    }
    return true;
}

void ProcessWatch::stop_all() {
    {
        std::lock_guard lock(mutex_);
        if (run_state_ == RunState::Running) run_state_ = RunState::StopRequested;
        processes_.clear();
    }
    std::lock_guard lock(unwatch_mutex_);
    unwatch_queue_.clear();
}

std::size_t ProcessWatch::watched() const {
    std::lock_guard lock(mutex_);
    return processes_.size();
}

ProcessWatchSlot::~ProcessWatchSlot() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    if (poller_.joinable()) poller_.join();
}

std::shared_ptr<ProcessWatch> ProcessWatchSlot::watch(const std::function<std::shared_ptr<ProcessWatch>()>& make) {
    std::lock_guard lock(mutex_);
    if (!watch_) {
        watch_ = make();
        if (watch_) poller_ = std::thread([this, watch = watch_] { poll(watch); });
    }
    return watch_;
}

void ProcessWatchSlot::poll(std::shared_ptr<ProcessWatch> watch) {
    pthread_setname_np(pthread_self(), "process-watch");
    while (watch->check(WatchClock::now())) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, watch->poll_interval(), [this] { return woken_ || closing_; });
        if (closing_) return;
        woken_ = false;
    }
}

void ProcessWatchSlot::stop_all() {
    std::shared_ptr<ProcessWatch> watch;
    {
        std::lock_guard lock(mutex_);
        watch = watch_;
    }
    if (!watch) return;
    watch->stop_all();
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

} // namespace merivane::facilities
