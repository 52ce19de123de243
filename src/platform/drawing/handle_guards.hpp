#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/drawing/gdi.hpp"
#include "support/result.hpp"

namespace merivane::platform::drawing {

// Owns a device context: gives a window's context back (release) or destroys one the program
// created (delete), exactly once, when destroyed, through `gdi` (which outlives it; its log
// receives the diagnostics). Move-only.
class HDCSmartPointer {
public:
    enum class Kind { Release, Delete };
    HDCSmartPointer(Gdi& gdi, Kind kind, Hdc dc, Hwnd window = 0);
    ~HDCSmartPointer();
    HDCSmartPointer(HDCSmartPointer&& other) noexcept;
    HDCSmartPointer& operator=(HDCSmartPointer&&) = delete;
    HDCSmartPointer(const HDCSmartPointer&) = delete;

    Hdc get() const { return dc_; }

private:
    Gdi* gdi_;
    Kind kind_;
    Hdc dc_;
    Hwnd window_;
};

// Keeps an object selected into a context; on destruction selects the previous object back and
// deletes the owned one, through `gdi`. Move-only.
class HGDIOBJSmartPointer {
public:
    HGDIOBJSmartPointer(Gdi& gdi, Hdc dc, HGdiObj object);
    ~HGDIOBJSmartPointer();
    HGDIOBJSmartPointer(HGDIOBJSmartPointer&& other) noexcept;
    HGDIOBJSmartPointer& operator=(HGDIOBJSmartPointer&&) = delete;
    HGDIOBJSmartPointer(const HGDIOBJSmartPointer&) = delete;

    HGdiObj get() const { return object_; }

private:
    Gdi* gdi_;
    Hdc dc_;
    HGdiObj previous_;
    HGdiObj object_;
};

// A size × size bitmap in a memory context. Members are destroyed in reverse order: the bitmap
// is deselected and deleted while its context still exists, then the context goes.
struct CornerBitmap {
    HDCSmartPointer dc;
    HGDIOBJSmartPointer bitmap;
    std::uint32_t* pixels;
    int size;
};

// Fills size × size pixels of one corner (0 to 3) with the given radius.
using CornerPainter = std::function<void(std::uint32_t* pixels, int size, int corner, int radius)>;

Result<std::unique_ptr<CornerBitmap>> create_corner_bitmap(Gdi& gdi, int corner, int size, const CornerPainter& painter);

} // namespace merivane::platform::drawing
