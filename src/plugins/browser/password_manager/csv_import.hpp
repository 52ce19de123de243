#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/browser/password_manager/ops.hpp"
#include "types/args/command_enums.hpp"

// Saved passwords imported from a CSV file: the file checked (a regular file, at most 1024000
// bytes, UTF-8, 1 to 3000 rows), handed to the engine's password manager, its conflict questions
// passed to the pages and their answers back, the outcome reported. Nothing here logs a password,
// a user name or a URL.
namespace merivane::browser::passwords {

inline constexpr std::size_t kCsvMaxBytes = 1024000;
inline constexpr std::size_t kCsvMaxRows = 3000;

// The password rows of CSV text: records after the header, empty lines skipped.
std::size_t count_password_rows(std::string_view csv);
// Reads and checks the file. Blocking.
Result<std::string> read_csv_file(const std::filesystem::path& path);
// Hands checked text to the engine and waits for the outcome (conflict rounds included).
// Blocking: not for the main thread (checked).
Result<types::EventPasswordImportComplete> import_passwords_csv(Passwords& passwords, std::string text);
// Reads, imports and publishes the outcome of one file. Blocking.
Result<types::EventPasswordImportComplete> import_passwords_csv_file(
    Passwords& passwords, const std::filesystem::path& path);
// The command: the picker, then import_passwords_csv_file; nothing when no file was picked.
Result<std::optional<types::EventPasswordImportComplete>> pick_and_import_passwords_csv(Passwords& passwords);

// The pages' answer to the newest conflict question: true when one was pending.
bool resolve_import_conflicts(Passwords& passwords, types::args::ImportConflictAction action, std::vector<std::int32_t> indices);

} // namespace merivane::browser::passwords
