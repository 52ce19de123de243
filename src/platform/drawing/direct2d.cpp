#include "platform/drawing/direct2d.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>

namespace merivane::platform::drawing::d2d {

namespace {

constexpr std::int32_t kEFail = static_cast<std::int32_t>(0x80004005);
constexpr std::int32_t kFileNotFound = static_cast<std::int32_t>(0x80070002);

struct D2dModel {
    std::mutex mutex;
    bool dwrite = true, d2d = true;
    int failing_targets = 0, failing_formats = 0, failing_end = 0;
    std::size_t formats_created = 0;
    std::map<Hwnd, stand_in::Presented> presented;
};

D2dModel& d2d_model() {
    static D2dModel model;
    return model;
}

bool take_d2d_failure(int& counter) {
    if (counter <= 0) return false;
    --counter;
    return true;
}

} // namespace

bool dwrite_factory_available() {
    std::lock_guard lock(d2d_model().mutex);
    return d2d_model().dwrite;
}

bool d2d_factory_available() {
    std::lock_guard lock(d2d_model().mutex);
    return d2d_model().d2d;
}

std::expected<std::string, D2dError> font_collection_from_file(const std::filesystem::path& font_file) {
    std::ifstream in(font_file, std::ios::binary);
    if (!in) return std::unexpected(D2dError{kFileNotFound, "The system cannot find the file specified."});
    return font_file.string();
}

std::expected<TextFormat, D2dError> create_text_format(std::string family, bool custom_collection, float size) {
    auto& m = d2d_model();
    std::lock_guard lock(m.mutex);
    if (take_d2d_failure(m.failing_formats)) return std::unexpected(D2dError{kEFail, "Unspecified error"});
    ++m.formats_created;
    return TextFormat{std::move(family), custom_collection, size};
}

std::expected<TextMetrics, D2dError> measure_text(const TextFormat& format, std::u16string_view text, float max_width,
                                                  float max_height) {
    float widest = 0;
    int lines = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'\n') continue;
        auto line = text.substr(line_start, i - line_start);
        while (!line.empty() && (line.back() == u' ' || line.back() == u'\t')) line.remove_suffix(1);
        widest = std::max(widest, static_cast<float>(line.size()) * format.size * 0.5f);
        if (i < text.size()) ++lines;
        line_start = i + 1;
    }
    return TextMetrics{std::min(widest, max_width), std::min(static_cast<float>(lines) * format.size * 1.25f, max_height)};
}

std::expected<RenderTarget, D2dError> RenderTarget::create(Hwnd window, std::int32_t width, std::int32_t height) {
    auto& m = d2d_model();
    std::lock_guard lock(m.mutex);
    if (take_d2d_failure(m.failing_targets)) return std::unexpected(D2dError{kEFail, "Unspecified error"});
    RenderTarget target;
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
    ops_.push_back({.kind = DrawOp::Kind::DrawText, .color = color, .rect = rect, .text = std::u16string(text), .format = format});
}

std::expected<void, D2dError> RenderTarget::end(std::int32_t x, std::int32_t y) {
    auto& m = d2d_model();
    std::lock_guard lock(m.mutex);
    if (take_d2d_failure(m.failing_end)) return std::unexpected(D2dError{kEFail, "Unspecified error"});
    m.presented[window_] = stand_in::Presented{std::move(ops_), x, y, width_, height_};
    ops_.clear();
    return {};
}

namespace stand_in {

std::optional<Presented> presented(Hwnd window) {
    auto& m = d2d_model();
    std::lock_guard lock(m.mutex);
    auto it = m.presented.find(window);
    if (it == m.presented.end()) return std::nullopt;
    return it->second;
}

std::size_t text_formats_created() {
    std::lock_guard lock(d2d_model().mutex);
    return d2d_model().formats_created;
}

void set_factories_available(bool dwrite, bool d2d) {
    std::lock_guard lock(d2d_model().mutex);
    d2d_model().dwrite = dwrite;
    d2d_model().d2d = d2d;
}

void fail_render_targets(int count) {
    std::lock_guard lock(d2d_model().mutex);
    d2d_model().failing_targets = count;
}
void fail_text_formats(int count) {
    std::lock_guard lock(d2d_model().mutex);
    d2d_model().failing_formats = count;
}
void fail_end_draw(int count) {
    std::lock_guard lock(d2d_model().mutex);
    d2d_model().failing_end = count;
}

void reset() {
    auto& m = d2d_model();
    std::lock_guard lock(m.mutex);
    m.dwrite = m.d2d = true;
    m.failing_targets = m.failing_formats = m.failing_end = 0;
    m.formats_created = 0;
    m.presented.clear();
}

} // namespace stand_in

} // namespace merivane::platform::drawing::d2d
