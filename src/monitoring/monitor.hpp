#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "monitoring/dump_upload_schedule.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace merivane::platform::crash {
class EngineCrashKeys;
}

// The program run's crash reporting: the crash-report client, what it may send (the user's
// statistics consent, the installation identity), the engine's crash keys and the two dump
// sources' upload schedules.
namespace merivane::monitoring {

class CrashReporter;

struct DumpUploadOptions {
    // The application's local data folder, below which both sources live.
    std::function<Result<std::filesystem::path>()> local_data_folder;
};

// Made once at start-up (before the application, so that a panic while it is built is reported),
// handed to the panic hook, the log integration and the assembly, which manages it: the
// application's code finds it by type. Make with std::make_shared. Thread-safe.
class Monitor : public std::enable_shared_from_this<Monitor> {
public:
    // The engine's keys this run writes; its own when none is given.
    explicit Monitor(std::shared_ptr<platform::crash::EngineCrashKeys> engine_keys = nullptr);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // ---- consent and identity ----
    // Where the consent is read; until set the consent is unknown, which counts as not granted.
    void set_statistics_consent_source(std::function<bool()> granted);
    bool statistics_consent_granted() const;
    // True exactly while the consent is granted.
    bool crash_dump_upload_allowed() const { return statistics_consent_granted(); }
    // The installation identity, set once: the first non-empty value wins.
    std::optional<std::string> user_id() const;
    // Stores the identity (unless empty or already set) and rewrites the "sentry" crash key.
    void set_user(std::string_view id);
    // The client's before-send step. An event tagged "own_consent" loses the tag and is kept
    // whatever the consent; any other event is dropped unless the consent is granted. A kept event
    // loses its server name and, once the identity is set, its user becomes {"id": identity}.
    std::optional<Json> consent_filter(Json event) const;
    // consent_filter as a client's before-send step; drops every event once this monitor is gone.
    std::function<std::optional<Json>(Json)> before_send();

    // ---- the client ----
    // The client whose events this run reports; none until bound (or when the DSN did not parse).
    void bind(std::shared_ptr<CrashReporter> client);
    std::shared_ptr<CrashReporter> client() const;

    // ---- the engine's crash keys ----
    // Writes the key when the engine's crash reporting was found active; otherwise does nothing.
    void set_crash_key(std::string_view key, std::string_view value);
    // Asks the engine whether its crash reporting is active. When it is, enables the keys and
    // writes "app_version", "cef_dist", "cef_dist_sha", "locale" ("ru-RU" or "en-US"),
    // "session_log" (this run's session stamp) and "exit_phase"; otherwise logs a warning and every
    // key stays ignored. Called once, during the bootstrap setup, before other threads set keys.
    void enable_crash_reporting(std::string_view exit_phase, bool russian_locale, std::string_view session_stamp);
    // Writes "sentry": {"environment","release"[,"user":{"id"}]} as compact JSON, keys sorted, when a
    // client is bound.
    void configure_scope();
    // The last value written for a key, as the engine holds it.
    std::optional<std::string> crash_key(std::string_view key) const;
    platform::crash::EngineCrashKeys& engine_keys() const { return *engine_keys_; }

    // ---- dump uploads ----
    // Where the passes look. Until called, a pass logs that the folder cannot be resolved.
    void configure_dump_upload(DumpUploadOptions options);
    // The system's local dumps ("wer-dumps", uploaded whatever the consent: the user switched them
    // on) and the engine's crash reports (uploaded only while crash_dump_upload_allowed).
    DumpUploadSchedule& wer_schedule() { return wer_; }
    DumpUploadSchedule& crashpad_schedule() { return crashpad_; }

private:
    std::function<Result<std::filesystem::path>()> local_data_folder() const;

    std::shared_ptr<platform::crash::EngineCrashKeys> engine_keys_;
    std::atomic<bool> keys_enabled_{false};
    mutable std::mutex mutex_;
    std::function<bool()> consent_;
    std::optional<std::string> user_id_;
    std::shared_ptr<CrashReporter> client_;
    DumpUploadOptions upload_options_;
    DumpUploadSchedule wer_;
    DumpUploadSchedule crashpad_;
};

} // namespace merivane::monitoring
