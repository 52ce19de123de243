#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "plugins/crash_dumps/local_dumps.hpp"
#include "support/result.hpp"
#include "types/system_records.hpp"

namespace merivane::platform::crash {
class ElevatedReg;
class MachineRegistry;
}

namespace merivane::crash_dumps {

using types::CrashDumpsError;

// "forbidden", "busy", "unsupported", "failed"
std::string_view crash_dumps_error_name(CrashDumpsError error);

// Each kind of switch failure is one mark; the failure's text is the kind's wire name, which is
// what a page receives.
extern const ErrorMark kCrashDumpsForbidden;
extern const ErrorMark kCrashDumpsBusy;
extern const ErrorMark kCrashDumpsUnsupported;
extern const ErrorMark kCrashDumpsFailed;
// The failure of kind `kind`: its mark, its wire name as text.
Error crash_dumps_error(CrashDumpsError kind);

// Admits one switch at a time. A token is handed out by `try_begin` and clears the flag when it
// is dropped, so every path of the call that holds it frees the switch. Thread-safe.
class ToggleGate {
public:
    class Token {
    public:
        Token(Token&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Token& operator=(Token&&) = delete;
        ~Token() { release(); }
        void release() {
            if (gate_) gate_->busy_.store(false, std::memory_order_release);
            gate_ = nullptr;
        }

    private:
        friend class ToggleGate;
        explicit Token(ToggleGate* gate) : gate_(gate) {}
        ToggleGate* gate_;
    };

    // Nothing when a switch is in progress (its flag is left alone).
    std::optional<Token> try_begin() {
        if (busy_.exchange(true, std::memory_order_acq_rel)) return std::nullopt;
        return Token(this);
    }
    bool busy() const { return busy_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> busy_{false};
};

// The state now: false on any failure (logged).
bool get_crash_dumps_enabled(const platform::crash::MachineRegistry& machine, const std::optional<LocalDumpsPaths>& paths);

// Brings the key to the wanted state through the elevated "reg.exe" (no prompt when it is already
// there) and answers the state read back from the prompt's hive. A refused prompt answers the unchanged state. Blocks
// for as long as the prompt and reg.exe take: call on a blocking worker.
// A failure is marked with its kind (kCrashDumpsFailed).
Result<bool> switch_local_dumps(platform::crash::ElevatedReg& elevation, const std::optional<LocalDumpsPaths>& paths,
                                bool enabled, std::optional<std::uintptr_t> owner_window);

} // namespace merivane::crash_dumps
