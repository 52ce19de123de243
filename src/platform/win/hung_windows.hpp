#pragma once

#include <mutex>
#include <set>

#include "platform/win/desktop.hpp"

// IsHungAppWindow: whether a window has stopped answering messages. One object per machine, made
// by the program's assembly and passed to what asks. Model windows answer until a test marks them
// hung. Thread-safe.
namespace merivane::platform::win {

class HungWindows {
public:
    bool is_hung_app_window(Hwnd window) const;

    // For tests.
    void set_hung(Hwnd window, bool hung);

private:
    mutable std::mutex mutex_;
    std::set<Hwnd> hung_;
};

} // namespace merivane::platform::win
