#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/services.hpp"
#include "support/result.hpp"
#include "types/browser/browser_command_records.hpp"
#include "types/browser/browser_records.hpp"
#include "types/error.hpp"

// The saved passwords of the engine's password manager: the application's handle on the manager,
// the store's live events and the commands that list and edit it. The engine keeps the entries;
// nothing here logs or stores a password, a user name or a URL.
namespace merivane::browser::passwords {

class Passwords;

enum class PasswordManagerError {
    PmUnavailable, ResultChannelClosed, ReadFailed, TooLarge, NotUtf8, TooManyPasswords, NoPasswords, Rejected
};
// The failure of a kind: code 501 + position with the kind's message.
Error password_manager_error(PasswordManagerError kind);
// The kind a failure of this manager carries, from its code; none for another failure.
std::optional<PasswordManagerError> password_error_kind(const Error& error);

// The manager as stored by init_password_observer; nothing before (and when the engine has none).
platform::engine::Ref<platform::engine::PasswordManager> global_password_manager(const Passwords& passwords);

// Main thread, once per application: keeps `manager` (the engine's global manager, maybe nothing)
// in `passwords` and registers the store observer on it. A second call keeps the first manager.
void init_password_observer(const std::shared_ptr<Passwords>& passwords,
                            platform::engine::Ref<platform::engine::PasswordManager> manager);

// Test-facing: empties both slots, as at start (releases on the caller's thread).
void reset_password_manager_slots(Passwords& passwords);

types::PasswordEntryData password_entry_from_cef(const platform::engine::PasswordEntry& entry);

enum class PasswordOp { Add, Update, Remove };
// Both block until the main thread answered: not for the main thread's own callers (checked).
types::PasswordOperationResult password_entry_ops(Passwords& passwords, PasswordOp op, std::string url, std::string username,
                                                  std::string password, std::string note);
Result<std::vector<types::PasswordEntryData>> visit_all_passwords(Passwords& passwords);

} // namespace merivane::browser::passwords
