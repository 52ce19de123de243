#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace merivane::platform::crash {
class MachineRegistry;
}

// The system's local crash dumps key for this executable: whether it is set to our dump folder,
// and the "reg.exe" parameter texts that set and remove it.
namespace merivane::crash_dumps {

struct LocalDumpsPaths {
    std::string subkey;      // below HKLM
    std::string dump_folder; // the value data, unexpanded
};

// From the running executable's path and the application identifier. Nothing (with a warning)
// when the file name is not valid UTF-8, or holds a double quote or a control character, which
// would change what the "reg.exe" parameter text says.
std::optional<LocalDumpsPaths> local_dumps_paths(const std::filesystem::path& executable, std::string_view identifier);

// True when the subkey has "DumpFolder" of type REG_EXPAND_SZ whose text equals `expected`
// exactly; false when the key or value is missing or of another type; an error when the hive
// cannot be read.
Result<bool> dump_folder_matches(const platform::crash::MachineRegistry& machine, std::string_view subkey,
                                 std::string_view expected);

// dump_folder_matches, with the error logged.
Result<bool> read_local_dumps_enabled(const platform::crash::MachineRegistry& machine, const LocalDumpsPaths& paths);

std::string local_dumps_add_command(std::string_view subkey, std::string_view folder);
std::string local_dumps_delete_command(std::string_view subkey);

} // namespace merivane::crash_dumps
