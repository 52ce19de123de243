#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/ports/port_members.hpp"
#include "platform/win/desktop.hpp"
#include "platform/win/thread_messages.hpp"
#include "support/result.hpp"

// The runtime that would host native programs' windows: a window event loop thread with its own
// message queue, a worker for the native window events, and registries of the windows it manages,
// whose look it changes while they are embedded. Nothing in this build starts it or registers a
// window; its exit step still stops what runs, restores the managed windows and empties the
// registries. Every call is thread-safe.
namespace merivane::facilities {

// The look a managed window had before the runtime changed it.
struct SavedWindowStyle {
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    bool layered = false;
    std::uint8_t alpha = 0;
    std::uint32_t colour_key = 0;
    std::uint32_t layered_flags = 0;
};

enum class NativeRuntimeState : std::uint8_t { NotStarted, Starting, Running, Stopping, Stopped, Failed };

// `faults` make the threads end by an exception at their stop.
struct NativeRuntimeFaults {
    bool loop_throws_at_quit = false;
    bool worker_throws_at_stop = false;
};

// What the exit step asks of other parts of the program; both calls set.
struct NativeRuntimeExit {
    static constexpr std::string_view host_name = "NativeRuntimeExit";
    // Replaces the set of managed native windows with an empty one.
    std::function<void()> forget_managed_windows;
    // Stops the process watch.
    std::function<void()> stop_process_watch;
};
MERIVANE_PORT_MEMBERS(NativeRuntimeExit, forget_managed_windows, stop_process_watch)

struct ManagedWindowRecord {
    std::string app_id;
    std::uint32_t process = 0;
};

// One runtime, managed state of the facilities' install, over the machine's thread queues; its
// destruction stops what still runs.
class NativeRuntime {
public:
    explicit NativeRuntime(std::shared_ptr<platform::win::ThreadMessages> messages);
    ~NativeRuntime();
    NativeRuntime(const NativeRuntime&) = delete;
    NativeRuntime& operator=(const NativeRuntime&) = delete;

    NativeRuntimeState state() const;

    // Starts the loop thread and the worker from the idle states; refused otherwise. No operation
    // of the program calls it.
    Result<> start(NativeRuntimeFaults faults = {});

    // The exit step, once, on the main thread as the application exits.
    void shutdown(const NativeRuntimeExit& exit);

    // Gives a managed window back its saved look (or a normal overlapped frame with a taskbar
    // button when none was saved), shown restored; the saved entry goes once that worked.
    Result<> restore_window_style(platform::win::Hwnd window);

    // The registries. Saved styles are keyed by the handle in lower-case hexadecimal.
    void save_window_style(platform::win::Hwnd window, SavedWindowStyle saved);
    std::optional<SavedWindowStyle> saved_window_style(platform::win::Hwnd window) const;
    void record_managed_window(platform::win::Hwnd window, ManagedWindowRecord record);
    std::size_t managed_window_records() const;

    // For tests. Puts an idle, transitional or failed state in place (not Running: start the
    // runtime for that).
    void set_state(NativeRuntimeState state, std::string failure = {});
    // One entry in each of the runtime's inner tables (event queue, pending list, application
    // registry and the four lookup tables), and how many entries they hold in all.
    void fill_tables(platform::win::Hwnd window, const std::string& app_id);
    std::size_t table_entries() const;
    // Stops a running runtime without the exit step's work, and empties everything.
    void reset();

    struct Parts;

private:
    std::unique_ptr<Parts> parts_;
};

} // namespace merivane::facilities
