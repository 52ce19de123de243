/*
 * Collects drawing operations in a render target and, when the target ends, stores them as the
 * latest picture of its window, where they can be read back. A target gathers its operations
 * without a lock, so one target belongs to one thread at a time; the Direct2D object it came from
 * guards its pictures, counters and switches with a mutex. Text is measured by arithmetic alone,
 * without a real font.
 */
#include "platform/drawing/direct2d.hpp"

#include <algorithm>
#include <fstream>

namespace merivane::platform::drawing::d2d {

namespace {

constexpr std::int32_t kEFail = static_cast<std::int32_t>(0x80004005);
constexpr std::int32_t kFileNotFound = static_cast<std::int32_t>(0x80070002);

// Uses up one injected failure: with a count of 2 the next two calls fail and the third succeeds.
// The counters are shared between threads, so the caller must hold mutex_.
bool take_d2d_failure(int& counter) {
    if (counter <= 0) return false;
    --counter;
    return true;
}

} // namespace

bool Direct2D::dwrite_factory_available() const {
    std::lock_guard lock(mutex_);
    return dwrite_;
}

bool Direct2D::d2d_factory_available() const {
    std::lock_guard lock(mutex_);
    return d2d_;
}

// Opens the file only to see that it can be read; its contents are not checked, and the collection
// is represented by the path.
Result<std::string> font_collection_from_file(const std::filesystem::path& font_file) {
    std::ifstream in(font_file, std::ios::binary);
    if (!in) return std::unexpected(Error::coded(static_cast<std::int32_t>(kFileNotFound), "The system cannot find the file specified."));
    return font_file.string();
}

Result<TextFormat> Direct2D::create_text_format(std::string family, bool custom_collection, float size) {
    std::lock_guard lock(mutex_);
    if (take_d2d_failure(failing_formats_)) return std::unexpected(Error::coded(static_cast<std::int32_t>(kEFail), "Unspecified error"));
    ++formats_created_;
    return TextFormat{std::move(family), custom_collection, size};
}

Result<TextMetrics> measure_text(const TextFormat& format, std::u16string_view text, float max_width,
                                                  float max_height) {
    float widest = 0;
    int lines = 1;
    std::size_t line_start = 0;
    // The index runs one past the last character so that the final line, which has no newline
    // after it, is measured too. Empty text therefore counts as one line of zero width.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'\n') continue;
        auto line = text.substr(line_start, i - line_start);
        while (!line.empty() && (line.back() == u' ' || line.back() == u'\t')) line.remove_suffix(1);
        // At size 20, "ab" followed by a space, a newline and "abcd" gives line widths 20 and 40
        // and two lines, so 40 wide and 50 high before the caps at max_width and max_height.
        widest = std::max(widest, static_cast<float>(line.size()) * format.size * 0.5f);
        if (i < text.size()) ++lines;
        line_start = i + 1;
    }
    return TextMetrics{std::min(widest, max_width), std::min(static_cast<float>(lines) * format.size * 1.25f, max_height)};
}

Result<RenderTarget> Direct2D::create_render_target(Hwnd window, std::int32_t width, std::int32_t height) {
    std::lock_guard lock(mutex_);
    if (take_d2d_failure(failing_targets_)) return std::unexpected(Error::coded(static_cast<std::int32_t>(kEFail), "Unspecified error"));
    RenderTarget target;
    target.owner_ = this;
    target.window_ = window;
    target.width_ = width;
    target.height_ = height;
    return target;
}

void RenderTarget::clear(ColorF color) { ops_.push_back({.kind = DrawOp::Kind::Clear, .color = color}); }

void RenderTarget::fill_rounded_rectangle(RectF rect, float rx, float ry, ColorF color) {
    ops_.push_back({.kind = DrawOp::Kind::FillRoundedRectangle, .color = color, .rect = rect, .radius_x = rx, .radius_y = ry});
}

void RenderTarget::draw_rounded_rectangle(RectF rect, float rx, float ry, ColorF color, float stroke_width) {
    ops_.push_back({.kind = DrawOp::Kind::DrawRoundedRectangle,
                    .color = color,
                    .rect = rect,
                    .radius_x = rx,
                    .radius_y = ry,
                    .stroke_width = stroke_width});
}

void RenderTarget::draw_text(std::u16string_view text, const TextFormat& format, RectF rect, ColorF color) {
    // The text is copied because the operation outlives the caller's view; it is kept until the
    // picture is replaced.
    ops_.push_back({.kind = DrawOp::Kind::DrawText, .color = color, .rect = rect, .text = std::u16string(text), .format = format});
}

Result<> RenderTarget::end(std::int32_t x, std::int32_t y) {
    auto presented = owner_->present(window_, stand_in::Presented{std::move(ops_), x, y, width_, height_});
    // The operations were moved out, and clearing puts the vector in a known empty state, so the
    // target can record another picture. They are gone even when presenting failed, so a retry has
    // to draw again.
    ops_.clear();
    return presented;
}

Result<> Direct2D::present(Hwnd window, stand_in::Presented picture) {
    std::lock_guard lock(mutex_);
    // An injected failure returns before the map is touched, so the window keeps its previous
    // picture.
    if (take_d2d_failure(failing_end_)) return std::unexpected(Error::coded(static_cast<std::int32_t>(kEFail), "Unspecified error"));
    presented_[window] = std::move(picture);
    return {};
}

std::optional<stand_in::Presented> Direct2D::presented(Hwnd window) const {
    std::lock_guard lock(mutex_);
    auto it = presented_.find(window);
    if (it == presented_.end()) return std::nullopt;
    return it->second;
}

std::size_t Direct2D::text_formats_created() const {
    std::lock_guard lock(mutex_);
    return formats_created_;
}

void Direct2D::set_factories_available(bool dwrite, bool d2d) {
    std::lock_guard lock(mutex_);
    dwrite_ = dwrite;
    d2d_ = d2d;
}

void Direct2D::fail_render_targets(int count) {
    std::lock_guard lock(mutex_);
    // Replaces what was left of an earlier count rather than adding to it; 0 turns the failures
    // off.
    failing_targets_ = count;
}
void Direct2D::fail_text_formats(int count) {
    std::lock_guard lock(mutex_);
    failing_formats_ = count;
}
void Direct2D::fail_end_draw(int count) {
    std::lock_guard lock(mutex_);
    failing_end_ = count;
}

} // namespace merivane::platform::drawing::d2d
