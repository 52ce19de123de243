#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/result.hpp"

// The local machine's registry hive (HKEY_LOCAL_MACHINE, 64-bit view), as far as the program
// reads it and the elevated "reg.exe" writes it. This machine has no registry: the stand-in keeps
// typed values in a JSON file in the user's data folder, so a value set once stays set across
// runs, as the real key does. Every call reads the file afresh. Key paths compare without regard
// to ASCII case; value names too. Thread-safe.
namespace merivane::platform::crash {

enum class ValueType { sz, expand_sz, dword };

struct RegistryValue {
    ValueType type = ValueType::sz;
    std::string text;        // sz and expand_sz
    std::uint32_t number = 0; // dword
    bool operator==(const RegistryValue&) const = default;
};

// What a value lookup finds: no such key, a key without that value, or the value.
struct NoKey {};
struct NoValue {};
using ValueLookup = std::variant<NoKey, NoValue, RegistryValue>;

class MachineRegistry {
public:
    explicit MachineRegistry(std::filesystem::path storage);

    // Fails when the stored hive cannot be read.
    Result<ValueLookup> read_value(std::string_view key, std::string_view name) const;
    Result<bool> key_exists(std::string_view key) const;
    // Creates the key and its parents when missing.
    Result<> set_value(std::string_view key, std::string_view name, const RegistryValue& value);
    // Removes the key with its values and subkeys; false when it did not exist.
    Result<bool> delete_key(std::string_view key);

    // Test-facing: make reads fail with this text (nothing: read normally).
    void fail_reads_with(std::optional<std::string> error);
    const std::filesystem::path& storage() const { return storage_; }

private:
    using Values = std::map<std::string, RegistryValue>;
    using Keys = std::map<std::string, Values>; // key path (as first written) -> values
    Result<Keys> load() const;
    Result<> store(const Keys& keys) const;

    mutable std::mutex mutex_;
    std::filesystem::path storage_;
    std::optional<std::string> read_failure_;
};

// A handle on the machine's hive, stored in "merivane-machine-registry.json" in the user's data
// folder (XDG_DATA_HOME, else ~/.local/share). Every handle reads the file afresh, so handles made
// apart see one hive; an owner that writes keeps one handle.
MachineRegistry local_machine();
std::filesystem::path local_machine_storage();

std::string_view value_type_name(ValueType type); // "REG_SZ", "REG_EXPAND_SZ", "REG_DWORD"

} // namespace merivane::platform::crash
