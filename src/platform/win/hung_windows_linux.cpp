#include "platform/win/hung_windows.hpp"

#include <mutex>
#include <set>

namespace merivane::platform::win {

namespace {
std::mutex g_hung_mutex;
std::set<Hwnd> g_hung_windows;
} // namespace

bool is_hung_app_window(Hwnd window) {
    std::lock_guard lock(g_hung_mutex);
    return g_hung_windows.contains(window);
}

namespace stand_in {
void set_hung(Hwnd window, bool hung) {
    std::lock_guard lock(g_hung_mutex);
    if (hung)
        g_hung_windows.insert(window);
    else
        g_hung_windows.erase(window);
}
void reset_hung() {
    std::lock_guard lock(g_hung_mutex);
    g_hung_windows.clear();
}
} // namespace stand_in

} // namespace merivane::platform::win
