#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace merivane::platform::drawing {

using Hwnd = std::uintptr_t;
using Hdc = std::uintptr_t;
using HGdiObj = std::uintptr_t;

// Where the diagnostics of code drawing through a `Gdi` go (this layer has no logger of its own).
enum class DrawingLogLevel { Trace, Warn };
using DrawingLog = std::function<void(DrawingLogLevel level, const std::string& line)>;

// The device contexts and drawing objects the program uses, modelled: handles are numbers, a
// DIB section owns its pixel buffer, and every handle's life is tracked so that tests can see
// leaks and double releases. One per owner (two do not share handles). Thread-safe.
class Gdi {
public:
    Hdc get_dc(Hwnd window);
    Hdc create_compatible_dc();
    // 1 when released, 0 when the context is not the window's (or a failure is injected).
    int release_dc(Hwnd window, Hdc dc);
    bool delete_dc(Hdc dc);
    // Selects `object` into `dc`; the previously selected object (0 at first).
    HGdiObj select_object(Hdc dc, HGdiObj object);
    bool delete_object(HGdiObj object);
    // A top-down 32-bit bitmap of width × height pixels and its pixel buffer.
    Result<std::pair<HGdiObj, std::uint32_t*>> create_dib_section(int width, int height);

    // The diagnostics sink; nowhere by default.
    void set_log(DrawingLog log);
    void log(DrawingLogLevel level, const std::string& line) const;

    // Test-facing.
    void fail_releases(bool fail);
    void fail_deletes(bool fail);
    std::size_t live_dcs() const;
    std::size_t live_objects() const;
    HGdiObj selected(Hdc dc) const;
    bool is_live_object(HGdiObj object) const;

private:
    mutable std::mutex mutex_;
    std::uintptr_t next_ = 0x1000;
    std::map<Hdc, Hwnd> window_dcs_;
    std::set<Hdc> memory_dcs_;
    std::map<Hdc, HGdiObj> selection_;
    std::map<HGdiObj, std::vector<std::uint32_t>> objects_;
    bool fail_releases_ = false;
    bool fail_deletes_ = false;
    mutable std::mutex log_mutex_;
    DrawingLog log_;
};

} // namespace merivane::platform::drawing
