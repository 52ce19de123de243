/*
 * Ties contexts and selected bitmaps to scope, so that they are given back on every way out, and
 * builds corner bitmaps from the two guards. A guard whose handle is 0 owns nothing, which is how
 * a moved-from guard is kept from freeing twice. Failures during destruction can only be logged.
 */
#include "platform/drawing/handle_guards.hpp"

#include <utility>

#include <fmt/format.h>

namespace merivane::platform::drawing {
namespace {

template <class... Args>
void log(const Gdi& gdi, DrawingLogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    gdi.log(level, fmt::format(format, std::forward<Args>(args)...));
}

} // namespace

HDCSmartPointer::HDCSmartPointer(Gdi& gdi, Kind kind, Hdc dc, Hwnd window)
    : gdi_(&gdi), kind_(kind), dc_(dc), window_(window) {
    log(*gdi_, DrawingLogLevel::Trace, "[HDCSmartPointer::new] Created {:#x}", dc_);
}

HDCSmartPointer::HDCSmartPointer(HDCSmartPointer&& other) noexcept
    : gdi_(other.gdi_), kind_(other.kind_), dc_(std::exchange(other.dc_, 0)), window_(other.window_) {}

HDCSmartPointer::~HDCSmartPointer() {
    if (dc_ == 0) return;
    if (kind_ == Kind::Release) {
        if (gdi_->release_dc(window_, dc_) < 1)
            log(*gdi_, DrawingLogLevel::Warn, "[HDCSmartPointer::drop] Failed to release DC {:#x} from HWND {:#x}", dc_, window_);
        else
            log(*gdi_, DrawingLogLevel::Trace, "[HDCSmartPointer::drop] DC {:#x} released from HWND {:#x}", dc_, window_);
    } else {
        if (!gdi_->delete_dc(dc_))
            log(*gdi_, DrawingLogLevel::Warn, "[HDCSmartPointer::drop] Failed to delete DC {:#x}", dc_);
        else
            log(*gdi_, DrawingLogLevel::Trace, "[HDCSmartPointer::drop] DC {:#x} deleted", dc_);
    }
}

HGDIOBJSmartPointer::HGDIOBJSmartPointer(Gdi& gdi, Hdc dc, HGdiObj object)
    : gdi_(&gdi), dc_(dc), previous_(gdi.select_object(dc, object)), object_(object) {
    log(*gdi_, DrawingLogLevel::Trace, "[HGDIOBJSmartPointer::new] Created {:#x}", object_);
}

HGDIOBJSmartPointer::HGDIOBJSmartPointer(HGDIOBJSmartPointer&& other) noexcept
    : gdi_(other.gdi_), dc_(other.dc_), previous_(other.previous_), object_(std::exchange(other.object_, 0)) {}

HGDIOBJSmartPointer::~HGDIOBJSmartPointer() {
    if (object_ == 0) return;
    // The selection must be undone first, as delete_object refuses an object that is still
    // selected into a context.
    gdi_->select_object(dc_, previous_);
    if (!gdi_->delete_object(object_))
        log(*gdi_, DrawingLogLevel::Warn, "[HGDIOBJSmartPointer::drop] Failed to delete HGDIOBJ {:#x}", object_);
    else
        log(*gdi_, DrawingLogLevel::Trace, "[HGDIOBJSmartPointer::drop] HGDIOBJ {:#x} deleted", object_);
}

Result<std::unique_ptr<CornerBitmap>> create_corner_bitmap(Gdi& gdi, int corner, int size, const CornerPainter& painter) {
    auto [bitmap, pixels] = TRY(gdi.create_dib_section(size, size));
    // Created before the bitmap's guard so that it is destroyed after it. On a fresh Gdi the
    // bitmap is 0x1000 and the context 0x1001; at the end 0 is selected back into 0x1001, then
    // 0x1000 is deleted, then 0x1001.
    HDCSmartPointer dc(gdi, HDCSmartPointer::Kind::Delete, gdi.create_compatible_dc());
    HGDIOBJSmartPointer selected(gdi, dc.get(), bitmap);
    // The radius passed is the full size, so the corner's curve spans the whole bitmap.
    if (painter) painter(pixels, size, corner, size);
    return std::unique_ptr<CornerBitmap>(new CornerBitmap{std::move(dc), std::move(selected), pixels, size});
}

} // namespace merivane::platform::drawing
