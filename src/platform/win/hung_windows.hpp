#pragma once

#include "platform/win/desktop.hpp"

// IsHungAppWindow: whether a window has stopped answering messages. Model windows answer until a
// test marks them hung. Thread-safe.
namespace merivane::platform::win {

bool is_hung_app_window(Hwnd window);

namespace stand_in {
void set_hung(Hwnd window, bool hung);
void reset_hung();
} // namespace stand_in

} // namespace merivane::platform::win
