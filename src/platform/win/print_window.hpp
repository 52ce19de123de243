#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win/desktop.hpp"

// PrintWindow with PW_RENDERFULLCONTENT: a window's whole content (frame included) as 32-bit
// top-down pixels in the system's blue-green-red-alpha order.
namespace merivane::platform::win {

struct WindowImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels; // 0xAARRGGBB, width × height
};

// What the windows show: a window with a painter of its own (a tab window: the engine's page) shows
// what the painter draws; any other model window what a test painted into it. A window with
// neither has no picture: its print fails (ERROR_NOT_READY), as for a page that has no frame.
// An object of its own, made by the area that captures windows. Thread-safe.
class WindowPrints {
public:
    // Prints the window into `into`, whose storage is reused (a caller that keeps it between
    // captures allocates once). False when the window does not exist or the capture fails
    // (GetLastError tells why); `into` is then unspecified.
    bool print(Hwnd window, WindowImage& into);

    // Test-facing. What a window without painter shows from now on; `pixels` holds width × height
    // of the window's size at the time it is printed (missing pixels read as opaque white).
    void paint(Hwnd window, std::vector<std::uint32_t> pixels);
    // The next `count` captures fail.
    void fail_next(int count);

private:
    std::mutex mutex_;
    std::map<Hwnd, std::vector<std::uint32_t>> painted_;
    int failing_ = 0;
};

} // namespace merivane::platform::win
