#include "platform/crash/elevated_reg.hpp"
#include "support/ascii.hpp"

namespace merivane::platform::crash {

namespace {

constexpr std::uint32_t kExitOk = 0;
constexpr std::uint32_t kExitFailed = 1;

// The path below HKLM, or nothing for another hive.
std::optional<std::string> machine_subkey(std::string_view key) {
    for (std::string_view root : {"HKLM\\", "HKEY_LOCAL_MACHINE\\"})
        if (key.size() > root.size() && ascii::iequals(key.substr(0, root.size()), root)) return std::string(key.substr(root.size()));
    return std::nullopt;
}

std::optional<ValueType> reg_type(std::string_view name) {
    for (auto t : {ValueType::sz, ValueType::expand_sz, ValueType::dword})
        if (ascii::iequals(value_type_name(t), name)) return t;
    return std::nullopt;
}

// "reg add <key> [/v name] [/t type] [/d data] [/reg:64] /f"; the confirmation prompt that a
// missing /f would show cannot be answered here, so /f is required.
std::uint32_t reg_add(MachineRegistry& machine, const std::vector<std::string>& args) {
    if (args.size() < 2) return kExitFailed;
    auto key = machine_subkey(args[1]);
    if (!key) return kExitFailed;
    std::optional<std::string> name;
    std::optional<std::string> data;
    ValueType type = ValueType::sz;
    bool force = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const auto& a = args[i];
        bool has_next = i + 1 < args.size();
        if (ascii::iequals(a, "/v") && has_next) name = args[++i];
        else if (ascii::iequals(a, "/ve")) name = "";
        else if (ascii::iequals(a, "/d") && has_next) data = args[++i];
        else if (ascii::iequals(a, "/t") && has_next) {
            auto t = reg_type(args[++i]);
            if (!t) return kExitFailed;
            type = *t;
        } else if (ascii::iequals(a, "/f")) force = true;
        else if (ascii::iequals(a, "/reg:64")) continue;
        else return kExitFailed;
    }
    if (!force || !name) return kExitFailed;
    RegistryValue value{.type = type};
    if (type == ValueType::dword) {
        try {
            value.number = static_cast<std::uint32_t>(std::stoul(data.value_or("0"), nullptr, 0));
        } catch (const std::exception&) {
            return kExitFailed;
        }
    } else {
        value.text = data.value_or("");
    }
    return machine.set_value(*key, *name, value) ? kExitOk : kExitFailed;
}

// "reg delete <key> [/reg:64] /f": the whole key.
std::uint32_t reg_delete(MachineRegistry& machine, const std::vector<std::string>& args) {
    if (args.size() < 2) return kExitFailed;
    auto key = machine_subkey(args[1]);
    if (!key) return kExitFailed;
    bool force = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (ascii::iequals(args[i], "/f")) force = true;
        else if (!ascii::iequals(args[i], "/reg:64")) return kExitFailed;
    }
    if (!force) return kExitFailed;
    auto deleted = machine.delete_key(*key);
    return deleted && *deleted ? kExitOk : kExitFailed;
}

} // namespace

std::vector<std::string> split_command_line(std::string_view text) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < text.size() && (quoted || (text[i] != ' ' && text[i] != '\t'))) {
            std::size_t slashes = 0;
            while (i < text.size() && text[i] == '\\') ++slashes, ++i;
            if (i < text.size() && text[i] == '"') {
                // 2n backslashes and a quote: n backslashes and a quote toggle; 2n+1: n and a literal quote.
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg.push_back('"');
                    ++i;
                } else if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                    arg.push_back('"'); // "" inside quotes
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.append(slashes, '\\');
                if (i < text.size() && (quoted || (text[i] != ' ' && text[i] != '\t'))) arg.push_back(text[i++]);
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::uint32_t run_reg(MachineRegistry& machine, const std::vector<std::string>& args) {
    if (args.empty()) return kExitFailed;
    if (ascii::iequals(args[0], "add")) return reg_add(machine, args);
    if (ascii::iequals(args[0], "delete")) return reg_delete(machine, args);
    return kExitFailed;
}

ElevatedRun ElevatedReg::run(std::optional<std::uintptr_t>, std::string_view parameters) {
    ElevationScript script;
    {
        std::unique_lock lock(mutex_);
        requests_.emplace_back(parameters);
        released_.wait(lock, [this] { return !held_; });
        if (!scripts_.empty()) {
            script = std::move(scripts_.front());
            scripts_.pop_front();
        }
    }
    switch (script.answer) {
    case ElevationScript::Answer::cancel: return ElevatedCancelled{};
    case ElevationScript::Answer::error: return script.error;
    case ElevationScript::Answer::accept: break;
    }
    if (script.exit_code) return ElevatedExited{*script.exit_code};
    return ElevatedExited{run_reg(*machine_, split_command_line(parameters))};
}

void ElevatedReg::script(ElevationScript script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
}

void ElevatedReg::hold_prompt() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void ElevatedReg::release_prompt() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

std::vector<std::string> ElevatedReg::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

} // namespace merivane::platform::crash
