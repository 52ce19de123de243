#pragma once

// The Chromium engine's own pieces, shared by its files: a browser process with its DevTools pipe,
// and the engine's state. Nothing outside this folder includes it.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/chromium/chromium_engine.hpp"
#include "platform/engine/chromium/chromium_downloads.hpp"
#include "platform/engine/chromium/chromium_extensions.hpp"
#include "platform/engine/chromium/chromium_helper.hpp"
#include "platform/engine/chromium/chromium_services.hpp"
#include "support/files/path_utils.hpp"
#include "support/process.hpp"
#include "support/task_threads.hpp"
#include "support/thread_checker.hpp"

namespace merivane::platform::engine::chromium {

using Json = nlohmann::json;

class ChromiumBrowser;
class ChromiumNotificationManager;
class ChromiumPasswordManager;
class ChromiumPreferenceManager;
class SettingsPage;

// One browser process of a profile and its DevTools pipe.
struct ChromiumProcess : std::enable_shared_from_this<ChromiumProcess> {
    // The engine's state while the engine lives: a page, view or request context may keep the
    // process past it, and whatever it runs then finds no engine.
    std::weak_ptr<ChromiumEngine::Impl> impl;
    pid_t pid = -1;
    int write_fd = -1; // under write_mutex: the main thread and the reader both write
    int read_fd = -1;
    std::mutex write_mutex;
    std::atomic<std::int64_t> next_id = 1;
    std::thread reader;
    std::vector<std::string> argv;
    // Pages whose requests pass through their client's resource handler, by session: the reader
    // answers their paused requests itself (the engine's IO thread), without the main loop.
    struct Interception {
        ChromiumBrowser* browser; // alive while listed: the browser leaves the list before it goes
        Ref<Client> client;
        std::string target;
    };
    std::mutex interception_mutex;
    std::map<std::string, Interception> interceptions;
    // Sessions whose document requests to the program's own origins pause, to be cancelled here.
    std::set<std::string> guarded_sessions;
    std::vector<std::string> own_origins; // read once, when the first page is guarded
    // Reader thread: answers a paused request of an intercepting page; false for any other message.
    bool answer_paused_request(const Json& message);
    // Any thread: writes one command, answered by no one.
    void write_command(std::string_view method, Json params, const std::string& session);
    bool write_text(std::string text);
    // Main thread only; `send` and `on_message` check it (bound by the first of them).
    ThreadChecker main_thread;
    std::map<std::int64_t, std::function<void(const Json& result, const Json* error)>> pending;
    // The session of each pending call made on one, and the target of each attached session: a
    // session that detaches (its target gone or crashed) fails its calls, which no answer will end.
    std::map<std::int64_t, std::string> pending_session;
    std::map<std::string, std::string> attached_target; // session -> target
    std::map<std::string, Ref<ChromiumBrowser>> by_target;
    std::map<std::string, std::string> session_target;
    // Page targets held paused by auto-attach, by target id: their sessions until the creator
    // claims them (the attach event comes before the creation's answer), and waiting claims.
    std::map<std::string, std::string> unclaimed_sessions;
    std::map<std::string, std::function<void(std::string session)>> session_claims;
    // Sessions of page targets whose window the opener's client refused: every request they make fails.
    std::map<std::string, std::string> doomed_sessions; // session -> target
    std::unique_ptr<ProcessHelper> helper; // before the services that call it
    std::unique_ptr<ProcessDownloads> downloads;
    std::unique_ptr<ProcessSiteSettings> site_settings;
    std::string profile_id;
    bool ended = false;
    // The profile's settings page (preferences), opened when one is set; the name of the pages'
    // notification binding, random per process.
    std::shared_ptr<SettingsPage> settings_page;
    // Preferences handed to the settings page and not answered yet, and the calls waiting for
    // none (chromium_preferences.cpp).
    int preferences_queued = 0;
    std::vector<std::function<void()>> preferences_waiting;
    std::string notification_binding;
    std::map<std::string, std::string> worker_sessions; // watched service workers: session -> script address
    bool worker_capture_warned = false; // the log said once why a worker's notifications go unreported

    // Calls `claimed` with the target's session once it is attached; with "" when it never is.
    void claim_session(const std::string& target, std::function<void(std::string session)> claimed);
    void on_attached(const Json& params);
    void on_popup_attached(const std::string& session, const std::string& target, const std::string& opener);
    // `fetches`: the held page is about to request an address (else it closes at once).
    void doom(const std::string& session, const std::string& target, bool fetches = true);
    void forget_target(const std::string& target);
    // Fails every call still pending on the session (all of the target's sessions, when a target).
    void fail_session_calls(const std::string& session);
    void fail_target_calls(const std::string& target);
    void send(std::string_view method, Json params, std::string session,
              std::function<void(const Json&, const Json*)> done = {});
    void on_message(const Json& message);
    void on_ended();
    // `send` on `session`, for as long as the sender is held.
    DevtoolsSend session_send(std::string session);
    void impl_post(std::move_only_function<void()> task);
    // After `delay_ms` on the main loop; false when the loop has no timers.
    bool impl_post_delayed(std::move_only_function<void()> task, std::int64_t delay_ms);
};

struct ChromiumEngine::Impl {
    ChromiumOptions options;
    std::optional<process::RunAs> account; // set when the program is root
    // The root cache folder, the program's own: the engine account may pass it, never write it.
    std::filesystem::path user_data;
    files::FileDescriptor user_data_fd;
    std::filesystem::path engine_dir; // the engine account's HOME
    // The program's folder beside it, which the engine account can read and not change: the
    // openers on the engine's PATH, the requests log they append to, the engine's output.
    std::filesystem::path tools_dir;
    files::FileDescriptor requests_log; // read by the opener watch
    files::FileDescriptor output_log;   // every browser process's standard output
    std::filesystem::path helper_dir;   // the helper extension; empty without one
    Ref<ChromiumExtensionManager> extensions;           // main thread
    mutable std::mutex mutex;              // processes
    std::vector<std::shared_ptr<ChromiumProcess>> processes;
    std::int32_t next_browser_id = 1;
    std::uint64_t next_window_handle = 0x10000;
    bool shut = false;
    // The recording opener's log, followed by a thread of its own until shut_down.
    std::thread opener_watch;
    int opener_watch_stop[2] = {-1, -1};

    bool post(std::move_only_function<void()> task) const { return options.post_main(std::move(task)); }
    // Main thread: the engine's calls that make or drive its browsers check it (bound by the first).
    ThreadChecker main_thread;
    std::function<void(const Engine::PagePost&)> page_posts; // main thread
    // Addresses the recording opener was handed, in order (main loop): for each, the browser that
    // asked for it, else any, hears its protocol execution and launch, within its allowance.
    void external_addresses_recorded(const std::vector<std::string>& urls, const std::weak_ptr<Impl>& self);
    // Addresses dropped past a page's allowance and not yet in the log; whether their report is due.
    std::uint64_t dropped_external = 0;
    bool dropped_report_due = false;
    // The opener watch's thread, joined before the state goes; its reports reach the state only while it lives.
    void watch_opener_log(std::weak_ptr<Impl> self);
    // The engine's managers (main thread), made with the engine; the engine log file, open for
    // appending, handed to every browser process as its standard error (-1: none).
    Ref<ChromiumNotificationManager> notifications;
    Ref<ChromiumPasswordManager> passwords;
    Ref<ChromiumPreferenceManager> preferences;
    int engine_log_fd = -1;
    // The threads that wait for a removed profile's browser process to end; shut_down joins them.
    TaskThreads enders;
    // The staging folders (device, inode) cleared of an earlier run's downloads in this one (mutex).
    std::set<std::pair<dev_t, ino_t>> swept_staging;
    ~Impl();
};

inline void ChromiumProcess::impl_post(std::move_only_function<void()> task) {
    if (auto engine = impl.lock()) engine->post(std::move(task));
}

inline bool ChromiumProcess::impl_post_delayed(std::move_only_function<void()> task, std::int64_t delay_ms) {
    auto engine = impl.lock();
    return engine && engine->options.post_main_delayed && engine->options.post_main_delayed(std::move(task), delay_ms);
}

// Splits the DevTools pipe's bytes into its NUL-ended messages. Each byte is looked at once, as it
// comes; a message longer than the bound is skipped as it streams (never held whole), and so is a
// console or exception report, which no part of the program reads. Reader thread only.
class DevtoolsMessageSplitter {
public:
    static constexpr std::size_t kDefaultMaxMessage = std::size_t{64} << 20;
    explicit DevtoolsMessageSplitter(std::size_t max_message = kDefaultMaxMessage) : max_(max_message) {}
    // Calls `message` with each whole message `bytes` completes, in order; `dropped` with the id
    // of an answer skipped for its size, so that its command can fail instead of waiting for ever.
    void feed(std::string_view bytes, const std::function<void(std::string_view)>& message,
              const std::function<void(std::int64_t id)>& dropped = {});
    std::uint64_t oversized() const { return oversized_; }
    std::uint64_t unread() const { return unread_; }

private:
    // A message whose beginning shows it is one nobody reads.
    static bool unwanted(std::string_view start);
    // The id of an answer, from its beginning ({"id":N,...}).
    static std::optional<std::int64_t> answer_id(std::string_view start);
    void skip(bool too_long, const std::function<void(std::int64_t id)>& dropped);

    std::size_t max_;
    std::string partial_;
    bool skipping_ = false;
    std::uint64_t oversized_ = 0;
    std::uint64_t unread_ = 0;
    ThreadChecker reader_; // bound by the first read
};
// The engine log's switches for a severity (1 verbose, 2 info, 3 warning, 4 error, 99 none, 0 the
// default, info); none without a log file.
std::vector<std::string> chromium_log_switches(int severity, bool log_file);
// The engine log named by the "log-file" switch, opened for appending with mode 0600; -1 when
// there is none or the severity is 99.
Result<int> chromium_open_engine_log(const EngineSettings& settings);
// Tells a browser process to end: its pipe closes. Any thread.
void chromium_tell_process_to_end(ChromiumProcess& process);
// Waits for told browser processes to end, blocking, all against the same deadlines: a process not
// ended `grace` after the call is killed; once they all ended, the processes each started (its
// group) get as long, then are killed too; their readers are joined. For each, whether its whole
// group ended. Any thread; the processes must be out of the engine's list, or the caller shut_down.
std::vector<bool> chromium_wait_processes_ended(std::span<const std::shared_ptr<ChromiumProcess>> processes,
                                                std::chrono::milliseconds grace);
// Starts the browser process of a profile (see ChromiumEngine::create_request_context).
void chromium_launch_profile(const std::shared_ptr<ChromiumEngine::Impl>& impl, const RequestContextSettings& settings,
                             std::function<void(Ref<RequestContext>)> ready);

// The program's own account when it is not root; else the engine account, or a failure.
Result<std::optional<process::RunAs>> chromium_engine_account();
// The folder `name` of the open folder `parent`, made when missing, the engine account's alone
// (mode 0700), through its descriptor. A folder found there is taken when it is the account's or
// the program's; another account's is refused.
Result<files::FileDescriptor> chromium_engine_folder_at(int parent, const std::string& name,
                                                        const std::optional<process::RunAs>& account);
// The folder `name` of `parent`, the program's own: mode 0710 with the engine's group (0700
// without an account), so that the engine may pass and never write. One the engine account had
// made is taken back only where `parent` is the program's own; another account's is refused.
Result<files::FileDescriptor> chromium_program_folder_at(int parent, const std::string& name,
                                                         const std::optional<process::RunAs>& account);
// The engine's folder `folder` (made, each of its folders beneath the root cache the engine's):
// beneath the engine's root cache folder walked from its descriptor, else beneath its parent.
Result<files::FileDescriptor> chromium_engine_folder(const ChromiumEngine::Impl& impl, const std::filesystem::path& folder);
// The parents of a folder handed to the engine account must let it pass. A parent up to `top` (the
// data root, included) closed to others gets the engine's group and search permission for that
// group only (0710 for a 0700 folder): nobody else gains anything. No folder above `top` is ever
// changed: one there that bars the account is named in the answer, which is then a failure.
Result<> chromium_traversable_parents(const std::filesystem::path& folder, const std::filesystem::path& top,
                                      const process::RunAs& account);

} // namespace merivane::platform::engine::chromium
