#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/browser/ui_thread.hpp"
#include "support/result.hpp"
#include "types/browser_records.hpp"

// What the saved passwords need from outside: the UI thread, the pages (the windows labelled
// "passwords" only), product analytics, the notification hub and the file dialog. The program's
// form is filled by the assembly; tests fill what they drive. An empty member reads as
// "nothing there": no application handle, no analytics, no picker.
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
    // Runs a step on the engine's UI thread; false when the engine refused it.
    std::function<bool(UiTask)> run_on_ui;
    std::function<bool()> app_ready;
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

std::shared_ptr<const PasswordHost> password_host();
void set_password_host(PasswordHost host);

} // namespace merivane::browser::passwords
