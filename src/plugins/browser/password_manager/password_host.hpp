#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/ports/port_members.hpp"
#include "platform/engine/services.hpp"
#include "plugins/browser/main_dispatch.hpp"
#include "support/result.hpp"
#include "types/browser/browser_records.hpp"

// What the saved passwords need from outside: the main thread, the pages (the windows labelled
// "passwords" only), product analytics, the notification hub and the file dialog. The program's
// form is the install's; every member is set.
namespace merivane::browser::passwords {

enum class PasswordChangeKind { Added, Changed, Removed };
enum class PasswordEvent { Added, Changed, Removed };

// The outcome handed to the notification hub: failed outright, imported, failed.
struct PasswordImportOutcome {
    std::int32_t failed_outright = 0;
    std::int32_t imported = 0;
    std::int32_t failed = 0;
    bool operator==(const PasswordImportOutcome&) const = default;
};

struct PasswordHost {
    static constexpr std::string_view host_name = "PasswordHost";
    // Runs a step on the main thread; false when the engine refused it.
    std::function<bool(MainTask)> run_on_main;
    // Each fails with the emitter's error.
    std::function<Result<>(PasswordEvent, const types::PasswordEntryData&)> emit_entry;
    std::function<Result<>(const std::vector<types::PasswordEntryData>&)> emit_conflicts;
    std::function<Result<>(const types::EventPasswordImportComplete&)> emit_complete;
    std::function<void(PasswordChangeKind)> capture_change;
    std::function<void(PasswordImportOutcome)> publish_import;
    // The file dialog: true while it is open; the picked path or nothing.
    std::function<void(bool open)> file_dialog_state;
    std::function<Result<std::optional<std::string>>()> pick_csv_file;
};
MERIVANE_PORT_MEMBERS(PasswordHost, run_on_main, emit_entry, emit_conflicts, emit_complete, capture_change,
                      publish_import, file_dialog_state, pick_csv_file)

// The saved-password state of one application: its host, the engine's manager with the store
// observer's registration, and the newest import conflict question. Made with make_shared (the
// engine's observers and import callbacks hold it weakly). Any thread.
class Passwords : public std::enable_shared_from_this<Passwords> {
public:
    using Manager = platform::engine::Ref<platform::engine::PasswordManager>;
    using Resolver = platform::engine::Ref<platform::engine::PasswordImportConflictResolver>;

    // A host with a member unset is a panic naming it.
    explicit Passwords(PasswordHost host)
        : host_(std::make_shared<const PasswordHost>(commands::whole_host(std::move(host)))) {}
    std::shared_ptr<const PasswordHost> host() const { return host_; }

    // Once-set on the main thread at start: the first manager and registration offered stay. The
    // first of them binds the main thread's checker.
    Manager manager() const;
    void keep_manager(const Manager& manager);
    void keep_registration(const platform::engine::Ref<platform::engine::Registration>& registration);
    // Empties both, releasing them on the caller's thread, and unbinds the checker.
    void reset_manager();
    // The main thread as the manager was kept there; unbound before. The calls that wait for it check.
    const framework::ThreadChecker& main_thread() const { return main_thread_; }

    // A number no earlier import of this object was given.
    std::uint64_t next_import() { return next_import_.fetch_add(1); }
    // The newest conflict question, asked by import `import`; an older one is handed back.
    Resolver replace_resolver(Resolver resolver, std::uint64_t import);
    Resolver take_resolver();
    // Takes the question only when import `import` asked it.
    Resolver take_resolver_of(std::uint64_t import);
    // Drops the question only when it is `resolver`.
    void drop_resolver(const Resolver& resolver);

private:
    const std::shared_ptr<const PasswordHost> host_;
    mutable std::mutex mutex_;
    Manager manager_;
    platform::engine::Ref<platform::engine::Registration> observer_registration_;
    std::mutex resolver_mutex_;
    Resolver resolver_;
    std::uint64_t resolver_import_ = 0; // the import that asked
    std::atomic<std::uint64_t> next_import_{1};
    framework::ThreadChecker main_thread_;
};

// The host of `passwords` while it lives; nothing after.
std::shared_ptr<const PasswordHost> host_of(const std::weak_ptr<const Passwords>& passwords);

} // namespace merivane::browser::passwords
