#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/drawing/gdi.hpp"
#include "support/result.hpp"

namespace merivane::platform::drawing {

// Where the guards' diagnostics go (this layer has no logger of its own); nowhere by default.
enum class DrawingLogLevel { Trace, Warn };
using DrawingLog = std::function<void(DrawingLogLevel level, const std::string& line)>;
void set_drawing_log(DrawingLog log);

// Owns a device context: gives a window's context back (release) or destroys one the program
// created (delete), exactly once, when destroyed. Move-only.
class HDCSmartPointer {
public:
    enum class Kind { Release, Delete };
    HDCSmartPointer(Kind kind, Hdc dc, Hwnd window = 0);
    ~HDCSmartPointer();
    HDCSmartPointer(HDCSmartPointer&& other) noexcept;
    HDCSmartPointer& operator=(HDCSmartPointer&&) = delete;
    HDCSmartPointer(const HDCSmartPointer&) = delete;

    Hdc get() const { return dc_; }

private:
    Kind kind_;
    Hdc dc_;
    Hwnd window_;
};

// Keeps an object selected into a context; on destruction selects the previous object back and
// deletes the owned one. Move-only.
class HGDIOBJSmartPointer {
public:
    HGDIOBJSmartPointer(Hdc dc, HGdiObj object);
    ~HGDIOBJSmartPointer();
    HGDIOBJSmartPointer(HGDIOBJSmartPointer&& other) noexcept;
    HGDIOBJSmartPointer& operator=(HGDIOBJSmartPointer&&) = delete;
    HGDIOBJSmartPointer(const HGDIOBJSmartPointer&) = delete;

    HGdiObj get() const { return object_; }

private:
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

Result<std::unique_ptr<CornerBitmap>> create_corner_bitmap(int corner, int size, const CornerPainter& painter);

} // namespace merivane::platform::drawing
