/*
 * Keeps a locked set of the handles marked hung; a handle not in it, even an unknown one, counts
 * as answering.
 */
#include "platform/win/hung_windows.hpp"

namespace merivane::platform::win {

bool HungWindows::is_hung_app_window(Hwnd window) const {
    std::lock_guard lock(mutex_);
    return hung_.contains(window);
}

void HungWindows::set_hung(Hwnd window, bool hung) {
    std::lock_guard lock(mutex_);
    if (hung)
        hung_.insert(window);
    else
        hung_.erase(window);
}

} // namespace merivane::platform::win
