#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace merivane::platform::registry {

// One value written: the key path below the hive, the value name ("" for the default value).
struct RegistryWrite {
    std::string key;
    std::string name;
    std::string value;
    bool operator==(const RegistryWrite&) const = default;
};

// The current user's registry hive as the program sees it: keys opened or created with full
// access and string values set on them. This machine has no registry; the stand-in keeps the
// values in memory and records every write in order. One per application, made by the assembly
// and found as its state; tests make their own. Thread-safe.
class Registry {
public:
    // Opens the key, creating it and its parents when missing.
    Result<> create_key(std::string_view path);
    // Sets a string value on an existing key.
    Result<> set_string(std::string_view key, std::string_view name, std::string_view value);

    std::optional<std::string> value(std::string_view key, std::string_view name) const;
    // Deletes a value (RegDeleteValue on a key opened for setting values).
    enum class Deleted { Value, NoKey, NoValue };
    Result<Deleted> delete_value(std::string_view key, std::string_view name);

    // Test-facing: every successful write, in order; make later calls fail with `error`.
    std::vector<RegistryWrite> writes() const;
    void fail_with(std::optional<std::string> error);
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, std::string>> keys_;
    std::vector<RegistryWrite> writes_;
    std::optional<std::string> failure_;
};

} // namespace merivane::platform::registry
