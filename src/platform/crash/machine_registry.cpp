#include "platform/crash/machine_registry.hpp"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/env.hpp"
#include "support/files.hpp"
#include "support/ascii.hpp"

namespace merivane::platform::crash {

namespace {

bool same(std::string_view a, std::string_view b) { return ascii::lower(a) == ascii::lower(b); }

// The key `key` or one below it.
bool is_within(std::string_view candidate, std::string_view key) {
    if (candidate.size() < key.size() || !same(candidate.substr(0, key.size()), key)) return false;
    return candidate.size() == key.size() || candidate[key.size()] == '\\';
}

std::optional<ValueType> type_from_name(std::string_view name) {
    for (auto t : {ValueType::sz, ValueType::expand_sz, ValueType::dword})
        if (value_type_name(t) == name) return t;
    return std::nullopt;
}

} // namespace

std::filesystem::path local_machine_storage() {
    std::filesystem::path base;
    if (auto xdg = env::get("XDG_DATA_HOME"); xdg && !xdg->empty()) base = *xdg;
    else if (auto home = env::get("HOME"); home && !home->empty()) base = std::filesystem::path(*home) / ".local" / "share";
    else base = std::filesystem::temp_directory_path();
    return base / "merivane-machine-registry.json";
}

std::string_view value_type_name(ValueType type) {
    switch (type) {
    case ValueType::sz: return "REG_SZ";
    case ValueType::expand_sz: return "REG_EXPAND_SZ";
    case ValueType::dword: return "REG_DWORD";
    }
    return "REG_SZ";
}

MachineRegistry::MachineRegistry(std::filesystem::path storage) : storage_(std::move(storage)) {}

Result<MachineRegistry::Keys> MachineRegistry::load() const {
    if (read_failure_) return fail(*read_failure_);
    std::error_code ec;
    if (!std::filesystem::exists(storage_, ec)) return Keys{};
    auto text = files::read_text(storage_);
    if (!text) return fail(Error::wrap("failed to read the registry hive", text.error()));
    Keys keys;
    try {
        auto doc = nlohmann::json::parse(*text);
        for (const auto& [path, values] : doc.at("keys").items()) {
            auto& slot = keys[path];
            for (const auto& [name, v] : values.items()) {
                auto type = type_from_name(v.at("type").get<std::string>());
                if (!type) return fail(fmt::format("registry hive: unknown value type in {}", path));
                RegistryValue value{.type = *type};
                if (*type == ValueType::dword) value.number = v.at("data").get<std::uint32_t>();
                else value.text = v.at("data").get<std::string>();
                slot.emplace(name, std::move(value));
            }
        }
    } catch (const nlohmann::json::exception& e) {
        return fail(fmt::format("registry hive is unreadable: {}", e.what()));
    }
    return keys;
}

Result<> MachineRegistry::store(const Keys& keys) const {
    nlohmann::ordered_json doc;
    auto& out = doc["keys"] = nlohmann::ordered_json::object();
    for (const auto& [path, values] : keys) {
        auto& slot = out[path] = nlohmann::ordered_json::object();
        for (const auto& [name, v] : values) {
            slot[name]["type"] = value_type_name(v.type);
            if (v.type == ValueType::dword) slot[name]["data"] = v.number;
            else slot[name]["data"] = v.text;
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(storage_.parent_path(), ec);
    if (ec) return fail(fmt::format("failed to create {}: {}", storage_.parent_path().string(), ec.message()));
    return files::write_atomic(storage_, doc.dump(2));
}

Result<ValueLookup> MachineRegistry::read_value(std::string_view key, std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto keys = TRY(load());
    for (const auto& [path, values] : keys) {
        if (!same(path, key)) continue;
        for (const auto& [n, v] : values)
            if (same(n, name)) return ValueLookup(v);
        return ValueLookup(NoValue{});
    }
    return ValueLookup(NoKey{});
}

Result<bool> MachineRegistry::key_exists(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto keys = TRY(load());
    for (const auto& [path, values] : keys)
        if (same(path, key)) return true;
    return false;
}

Result<> MachineRegistry::set_value(std::string_view key, std::string_view name, const RegistryValue& value) {
    std::lock_guard lock(mutex_);
    auto keys = TRY(load());
    Values* slot = nullptr;
    for (auto& [path, values] : keys)
        if (same(path, key)) slot = &values;
    if (!slot) slot = &keys[std::string(key)];
    for (auto it = slot->begin(); it != slot->end();) {
        if (same(it->first, name)) it = slot->erase(it);
        else ++it;
    }
    slot->emplace(std::string(name), value);
    return store(keys);
}

Result<bool> MachineRegistry::delete_key(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto keys = TRY(load());
    bool found = false;
    for (auto it = keys.begin(); it != keys.end();) {
        if (is_within(it->first, key)) {
            found = found || same(it->first, key);
            it = keys.erase(it);
        } else {
            ++it;
        }
    }
    if (!found) return false;
    TRY(store(keys));
    return true;
}

void MachineRegistry::fail_reads_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    read_failure_ = std::move(error);
}

MachineRegistry local_machine() { return MachineRegistry(local_machine_storage()); }

} // namespace merivane::platform::crash
