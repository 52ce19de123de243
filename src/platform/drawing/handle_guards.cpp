#include "platform/drawing/handle_guards.hpp"

#include <utility>

#include <mutex>

#include <fmt/format.h>

namespace merivane::platform::drawing {
namespace {

std::mutex g_log_mutex;
DrawingLog g_log;

template <class... Args>
void log(DrawingLogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    std::lock_guard lock(g_log_mutex);
    if (g_log) g_log(level, fmt::format(format, std::forward<Args>(args)...));
}

} // namespace

void set_drawing_log(DrawingLog sink) {
    std::lock_guard lock(g_log_mutex);
    g_log = std::move(sink);
}

HDCSmartPointer::HDCSmartPointer(Kind kind, Hdc dc, Hwnd window) : kind_(kind), dc_(dc), window_(window) {
    log(DrawingLogLevel::Trace, "[HDCSmartPointer::new] Created {:#x}", dc_);
}

HDCSmartPointer::HDCSmartPointer(HDCSmartPointer&& other) noexcept
    : kind_(other.kind_), dc_(std::exchange(other.dc_, 0)), window_(other.window_) {}

HDCSmartPointer::~HDCSmartPointer() {
    if (dc_ == 0) return;
    if (kind_ == Kind::Release) {
        if (gdi().release_dc(window_, dc_) < 1)
            log(DrawingLogLevel::Warn, "[HDCSmartPointer::drop] Failed to release DC {:#x} from HWND {:#x}", dc_, window_);
        else
            log(DrawingLogLevel::Trace, "[HDCSmartPointer::drop] DC {:#x} released from HWND {:#x}", dc_, window_);
    } else {
        if (!gdi().delete_dc(dc_))
            log(DrawingLogLevel::Warn, "[HDCSmartPointer::drop] Failed to delete DC {:#x}", dc_);
        else
            log(DrawingLogLevel::Trace, "[HDCSmartPointer::drop] DC {:#x} deleted", dc_);
    }
}

HGDIOBJSmartPointer::HGDIOBJSmartPointer(Hdc dc, HGdiObj object)
    : dc_(dc), previous_(gdi().select_object(dc, object)), object_(object) {
    log(DrawingLogLevel::Trace, "[HGDIOBJSmartPointer::new] Created {:#x}", object_);
}

HGDIOBJSmartPointer::HGDIOBJSmartPointer(HGDIOBJSmartPointer&& other) noexcept
    : dc_(other.dc_), previous_(other.previous_), object_(std::exchange(other.object_, 0)) {}

HGDIOBJSmartPointer::~HGDIOBJSmartPointer() {
    if (object_ == 0) return;
    gdi().select_object(dc_, previous_);
    if (!gdi().delete_object(object_))
        log(DrawingLogLevel::Warn, "[HGDIOBJSmartPointer::drop] Failed to delete HGDIOBJ {:#x}", object_);
    else
        log(DrawingLogLevel::Trace, "[HGDIOBJSmartPointer::drop] HGDIOBJ {:#x} deleted", object_);
}

Result<std::unique_ptr<CornerBitmap>> create_corner_bitmap(int corner, int size, const CornerPainter& painter) {
    auto [bitmap, pixels] = TRY(gdi().create_dib_section(size, size));
    HDCSmartPointer dc(HDCSmartPointer::Kind::Delete, gdi().create_compatible_dc());
    HGDIOBJSmartPointer selected(dc.get(), bitmap);
    if (painter) painter(pixels, size, corner, size);
    return std::unique_ptr<CornerBitmap>(new CornerBitmap{std::move(dc), std::move(selected), pixels, size});
}

} // namespace merivane::platform::drawing
