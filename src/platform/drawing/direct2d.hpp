#pragma once

#include <cstdint>
#include "support/result.hpp"
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text layout (DirectWrite) and drawing into a layered window's off-screen surface (Direct2D), as
// the program calls them. This system's stand-in records every drawing operation per window and
// measures text by a fixed formula (half the font size per UTF-16 unit across, 1.25 font sizes
// per line down), so that sizes and placements can be checked exactly.
namespace merivane::platform::drawing::d2d {

using Hwnd = std::uintptr_t;

struct ColorF {
    float r = 0, g = 0, b = 0, a = 0;
    bool operator==(const ColorF&) const = default;
};
struct RectF {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const RectF&) const = default;
};

// A failing call's HRESULT and text.
// A font collection from one font file; fails when the file cannot be read.
Result<std::string> font_collection_from_file(const std::filesystem::path& font_file);

struct TextFormat {
    std::string family;
    bool custom_collection = false; // the family in a collection from a font file, else the system's
    float size = 0;
};
struct TextMetrics {
    float width = 0;  // without trailing white space
    float height = 0;
};
Result<TextMetrics> measure_text(const TextFormat& format, std::u16string_view text, float max_width,
                                                  float max_height);

// One recorded drawing operation.
struct DrawOp {
    enum class Kind : std::uint8_t { Clear, FillRoundedRectangle, DrawRoundedRectangle, DrawText } kind;
    ColorF color;
    RectF rect;
    float radius_x = 0, radius_y = 0;
    float stroke_width = 0;
    std::u16string text;
    std::optional<TextFormat> format;
};

class Direct2D;

// A render target bound to a window's off-screen surface of width × height; its operations are
// kept until end(), which hands the picture to the window (UpdateLayeredWindow). Made by a
// `Direct2D`, which must outlive it.
class RenderTarget {
public:
    void clear(ColorF color);
    void fill_rounded_rectangle(RectF rect, float rx, float ry, ColorF color);
    void draw_rounded_rectangle(RectF rect, float rx, float ry, ColorF color, float stroke_width);
    void draw_text(std::u16string_view text, const TextFormat& format, RectF rect, ColorF color);
    // EndDraw and UpdateLayeredWindow at (x, y).
    Result<> end(std::int32_t x, std::int32_t y);

private:
    friend class Direct2D;
    Direct2D* owner_ = nullptr;
    Hwnd window_ = 0;
    std::int32_t width_ = 0, height_ = 0;
    std::vector<DrawOp> ops_;
};

namespace stand_in {
// The last picture handed to a window: its operations, position and size.
struct Presented {
    std::vector<DrawOp> ops;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};
} // namespace stand_in

// The factories and what was drawn through them: an object of its own, made by the area that
// draws. Thread-safe.
class Direct2D {
public:
    // The factories; absent when their creation failed (never retried).
    bool dwrite_factory_available() const;
    bool d2d_factory_available() const;
    Result<TextFormat> create_text_format(std::string family, bool custom_collection, float size);
    Result<RenderTarget> create_render_target(Hwnd window, std::int32_t width, std::int32_t height);

    // Test-facing. The last picture handed to a window.
    std::optional<stand_in::Presented> presented(Hwnd window) const;
    // Text formats made so far (a cache hit makes none).
    std::size_t text_formats_created() const;
    // Failure switches: the factories' creation; the next `count` render targets, text formats or
    // EndDraw calls.
    void set_factories_available(bool dwrite, bool d2d);
    void fail_render_targets(int count);
    void fail_text_formats(int count);
    void fail_end_draw(int count);

private:
    friend class RenderTarget;
    Result<> present(Hwnd window, stand_in::Presented picture);

    mutable std::mutex mutex_;
    bool dwrite_ = true, d2d_ = true;
    int failing_targets_ = 0, failing_formats_ = 0, failing_end_ = 0;
    std::size_t formats_created_ = 0;
    std::map<Hwnd, stand_in::Presented> presented_;
};

} // namespace merivane::platform::drawing::d2d
