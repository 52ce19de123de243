/*
 * Works out the registry key and dump folder that belong to one executable, checks whether the key
 * holds that folder, and builds the reg.exe texts that add or remove it. The same LocalDumpsPaths
 * must feed the check and the add text, because the switch counts as on only when the stored
 * folder equals the expected one.
 */
#include "plugins/crash_dumps/local_dumps.hpp"

#include <variant>

#include <fmt/format.h>

#include "support/json/utf8.hpp"

#include "platform/crash/machine_registry.hpp"
#include "support/log.hpp"

namespace merivane::crash_dumps {

namespace {

constexpr std::string_view kLocalDumpsKey = "SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps";
constexpr std::string_view kDumpFolderValue = "DumpFolder";

// Puts U+FFFD in place of each byte from 0x80 up, so the log line stays valid UTF-8. A two-byte
// character becomes two marks.
std::string lossy(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        out += c < 0x80 ? std::string(1, s[i]) : std::string("\xEF\xBF\xBD");
    }
    return out;
}

} // namespace

std::optional<LocalDumpsPaths> local_dumps_paths(const std::filesystem::path& executable, std::string_view identifier) {
    std::string name = executable.filename().string();
    if (!wire::utf8::valid(name)) {
        log::warn("[crash_dumps] executable name is not valid UTF-8: {}", lossy(name));
        return std::nullopt;
    }
    for (char c : name) {
        if (c == '"' || static_cast<unsigned char>(c) < 0x20) {
            log::warn("[crash_dumps] executable name cannot be passed to reg.exe: {}", name);
            return std::nullopt;
        }
    }
    // Only the file name enters the key: /opt/app/prog gives a subkey ending in LocalDumps\prog.
    return LocalDumpsPaths{fmt::format("{}\\{}", kLocalDumpsKey, name),
                           fmt::format("%LOCALAPPDATA%\\{}\\wer-dumps", identifier)};
}

Result<bool> dump_folder_matches(const platform::crash::MachineRegistry& machine, std::string_view subkey,
                                 std::string_view expected) {
    auto found = TRY(machine.read_value(subkey, kDumpFolderValue));
    const auto* value = std::get_if<platform::crash::RegistryValue>(&found);
    // A plain string value with the same text also counts as off; the type must be the one the add
    // command writes.
    if (!value || value->type != platform::crash::ValueType::expand_sz) return false;
    return value->text == expected;
}

Result<bool> read_local_dumps_enabled(const platform::crash::MachineRegistry& machine, const LocalDumpsPaths& paths) {
    auto matches = dump_folder_matches(machine, paths.subkey, paths.dump_folder);
    if (!matches) log::warn("[crash_dumps] failed to read {}: {}", paths.subkey, matches.error());
    return matches;
}

std::string local_dumps_add_command(std::string_view subkey, std::string_view folder) {
    // /f overwrites an existing value without a question, and /reg:64 selects the 64-bit registry
    // view.
    return fmt::format("add \"HKLM\\{}\" /v {} /t REG_EXPAND_SZ /d \"{}\" /reg:64 /f", subkey, kDumpFolderValue, folder);
}

std::string local_dumps_delete_command(std::string_view subkey) {
    // Removes the whole subkey with all its values, not just DumpFolder.
    return fmt::format("delete \"HKLM\\{}\" /reg:64 /f", subkey);
}

} // namespace merivane::crash_dumps
