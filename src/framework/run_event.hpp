#pragma once

#include <optional>
#include <string>
#include <variant>

namespace merivane::framework {

namespace run_event {

// The windows of the configuration exist and the setup hook has run.
struct Ready {};

// Something asked the event loop to end: AppHandle::exit (with its code) or the last window
// closing (no code). Calling prevent() keeps the loop running.
class ExitRequested {
public:
    explicit ExitRequested(std::optional<int> code) : code_(code) {}
    std::optional<int> code() const { return code_; }
    void prevent() { prevented_ = true; }
    bool prevented() const { return prevented_; }

private:
    std::optional<int> code_;
    bool prevented_ = false;
};

// The loop is ending with this code; the last event of a run.
struct Exit {
    int code = 0;
};

enum class WindowEventKind { Created, Destroyed, Focused, Unfocused };

struct WindowEvent {
    std::string label;
    WindowEventKind kind;
};

} // namespace run_event

using RunEvent = std::variant<run_event::Ready, run_event::ExitRequested, run_event::Exit, run_event::WindowEvent>;

} // namespace merivane::framework
