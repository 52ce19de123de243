#include "plugins/window/decoration/backdrop.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/drawing/gdi.hpp"
#include "support/log.hpp"

namespace merivane::window::decoration {

namespace win = platform::win;
namespace gdi = platform::drawing;
using detail::decoration_guard;

namespace {

void post_to_main(Decoration& d, std::move_only_function<void()> task) {
    std::function<void(std::move_only_function<void()>)> post;
    {
        std::lock_guard lock(d.poster_mutex);
        post = d.post;
    }
    if (post)
        post(std::move(task));
    else
        task();
}

bool post_to_main_delayed(Decoration& d, std::chrono::milliseconds delay, std::move_only_function<void()> task) {
    std::function<bool(std::chrono::milliseconds, std::move_only_function<void()>)> post;
    {
        std::lock_guard lock(d.poster_mutex);
        post = d.post_delayed;
    }
    return post && post(delay, std::move(task));
}

// ---- the sampler thread ----

using detail::SampleRequest;
using detail::SamplerQueue;

void sampler_thread_main(SamplerQueue& q, gdi::Gdi& drawing) {
    // "corner-mask-sampler", cut to the 15 bytes a Linux thread name holds.
    pthread_setname_np(pthread_self(), "corner-mask-sam");
    for (;;) {
        SampleRequest request;
        {
            std::unique_lock lock(q.mutex);
            q.wake.wait(lock, [&] { return q.stopping || !q.requests.empty(); });
            if (q.stopping) return;
            request = std::move(q.requests.front());
            q.requests.pop_front();
        }
        auto colors = sample_corner_colors(drawing, request.rect, request.scale);
        request.reply(colors);
    }
}

std::int32_t saturating_i32(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

std::uint32_t saturating_u32(float v) {
    if (std::isnan(v) || v <= 0.0f) return 0;
    if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

Rgb rgb_of(std::uint32_t pixel) {
    return Rgb{static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8), static_cast<std::uint8_t>(pixel)};
}

std::pair<std::optional<Rgb>, std::optional<Rgb>> capture_area(gdi::Gdi& g, gdi::Hdc screen, const Rect& area,
                                                               std::uint32_t count) {
    const auto height = std::max(0, area.bottom - area.top), width = std::max(0, area.right - area.left);
    const auto pixels = static_cast<std::int64_t>(width) * height;
    if (pixels == 0 || pixels > height) return {};
    auto section = g.create_dib_section(width, height);
    if (!section) {
        log::error("[dib_section] CreateDIBSection failed: {}", section.error());
        return {};
    }
    const auto [bitmap, bits] = *section;
    const auto memory = g.create_compatible_dc();
    const auto previous = g.select_object(memory, bitmap);
    const bool copied = win::bit_blt_from_screen(bits, width, height, area.left, area.top);
    std::vector<std::uint32_t> column;
    if (copied) column.assign(bits, bits + pixels);
    (void)screen;
    g.select_object(memory, previous);
    g.delete_object(bitmap);
    g.delete_dc(memory);
    if (!copied) {
        log::error("[capture_area] BitBlt failed: {}", win::describe_error(win::get_last_error()));
        return {};
    }
    if (column.size() < 2 * static_cast<std::size_t>(count)) return {};
    return {median_light_color(std::span(column).first(count)), median_light_color(std::span(column).last(count))};
}

// ---- the corner bitmaps ----

using detail::CornerBitmap;

void release_bitmap(Decoration& d, std::optional<CornerBitmap>& slot) {
    if (!slot) return;
    d.gdi.select_object(slot->dc, slot->previous);
    d.gdi.delete_object(slot->bitmap);
    d.gdi.delete_dc(slot->dc);
    slot.reset();
}

void clear_bitmaps(Decoration& d) {
    for (auto& slot : d.bitmaps) release_bitmap(d, slot);
}

Result<CornerBitmap> render_corner_bitmap(gdi::Gdi& g, int corner, std::int32_t size, Rgb color) {
    auto section = g.create_dib_section(size, size);
    if (!section) return std::unexpected(section.error());
    CornerBitmap out;
    out.dc = g.create_compatible_dc();
    out.bitmap = section->first;
    out.pixels = section->second;
    out.previous = g.select_object(out.dc, out.bitmap);
    out.size = size;
    out.color = color;
    rasterize_corner(out.pixels, static_cast<std::size_t>(size) * static_cast<std::size_t>(size), corner, size, color);
    return out;
}

Result<> draw_corner(Decoration& d, int corner, std::int32_t size, Rgb color, Hwnd overlay) {
    auto& slot = d.bitmaps[static_cast<std::size_t>(corner)];
    if (!slot || slot->size != size || !(slot->color == color)) {
        auto made = render_corner_bitmap(d.gdi, corner, size, color);
        if (!made) return std::unexpected(made.error());
        release_bitmap(d, slot);
        slot = *made;
    }
    if (!win::update_layered_window(overlay, size, slot->pixels))
        return fail(win::describe_error(win::get_last_error()));
    return {};
}

Colors effective_corner_colors(const Decoration& d, const Colors& stored) {
    std::optional<Rgb> fallback;
    for (const auto& c : stored)
        if (c) {
            fallback = c;
            break;
        }
    Colors out;
    for (std::size_t i = 0; i < 4; ++i) out[i] = stored[i] ? stored[i] : (fallback ? fallback : d.default_color);
    return out;
}

} // namespace

namespace detail {

DecorationState::DecorationState(gdi::Gdi& drawing) : gdi(drawing), default_color(kBackdropDefault) {}

DecorationState::~DecorationState() {
    stop_backdrop_sampler(*this);
    clear_bitmaps(*this);
}

} // namespace detail

void set_main_poster(Decoration& d, std::function<void(std::move_only_function<void()>)> post,
                   std::function<bool(std::chrono::milliseconds, std::move_only_function<void()>)> post_delayed) {
    std::lock_guard lock(d.poster_mutex);
    d.post = std::move(post);
    d.post_delayed = std::move(post_delayed);
}

void schedule_resample(Decoration& d, Hwnd window, bool reset) {
    auto it = d.entries.find(window);
    if (it == d.entries.end()) return;
    auto& e = it->second;
    if (reset) {
        e.resample_attempts = 0;
    } else if (++e.resample_attempts >= kResampleAttempts) {
        return;
    }
    if (e.resample_pending) return;
    e.resample_pending = true;
    if (!post_to_main_delayed(d, kResampleDelay, [&d, window] { backdrop_run(d, window); })) {
        if (auto again = d.entries.find(window); again != d.entries.end()) again->second.resample_pending = false;
    }
}

void backdrop_run(Decoration& d, Hwnd window) {
    decoration_guard("backdrop::run", [&] {
        d.main_thread.assert_on_owner("backdrop::run");
        auto it = d.entries.find(window);
        if (it == d.entries.end()) return;
        it->second.resample_pending = false;
        if (!window || !it->second.visible || !win::is_window(window)) return;
        if (d.in_move_loop) {
            schedule_resample(d, window, false);
            return;
        }
        auto rect = detail::window_rect(window);
        if (!rect) return;
        const auto dpi = win::get_dpi_for_window(window);
        const float scale = dpi == 0 ? 1.0f : static_cast<float>(dpi) / 96.0f;
        request_sample(d, *rect, scale, [&d, window, sampled = *rect](Colors colors) {
            post_to_main(d, [&d, window, sampled, colors] { backdrop_apply(d, window, sampled, colors); });
        });
    });
}

void backdrop_apply(Decoration& d, Hwnd window, const Rect& sampled, const Colors& colors) {
    decoration_guard("backdrop::apply", [&] {
        d.main_thread.assert_on_owner("backdrop::apply");
        auto it = d.entries.find(window);
        if (it == d.entries.end() || !it->second.visible) return;
        auto rect = detail::window_rect(window);
        if (!rect) return;
        if (*rect == sampled) {
            for (const auto& c : colors)
                if (c) {
                    d.default_color = *c;
                    break;
                }
            int missing = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                if (colors[i]) it->second.colors[i] = colors[i];
                if (!it->second.colors[i]) ++missing;
            }
            backdrop_redraw(d, window);
            if (missing == 0) return;
        }
        schedule_resample(d, window, false);
    });
}

void backdrop_redraw(Decoration& d, Hwnd window) {
    auto it = d.entries.find(window);
    if (it == d.entries.end()) return;
    auto& e = it->second;
    const auto effective = effective_corner_colors(d, e.colors);
    std::array<bool, 4> changed{};
    bool any = false;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& drawn = e.drawn[i];
        changed[i] = !drawn || drawn->size != e.size || !(drawn->color == *effective[i]);
        if (changed[i]) {
            e.drawn[i] = detail::DrawnCorner{e.size, *effective[i]};
            any = true;
        }
    }
    if (!any || e.size < 1) return;
    for (int corner = 0; corner < 4; ++corner) {
        const auto overlay = e.overlays[static_cast<std::size_t>(corner)];
        if (!changed[static_cast<std::size_t>(corner)] || !overlay || !win::is_window(overlay)) continue;
        if (auto drawn = draw_corner(d, corner, e.size, *effective[static_cast<std::size_t>(corner)], overlay); !drawn) {
            clear_bitmaps(d);
            log::error("[redraw] draw_corners failed: {}", drawn.error());
            for (auto& d : e.drawn) d.reset();
            return;
        }
    }
}

SampleGeometry sample_geometry(float scale) {
    return SampleGeometry{std::max(saturating_i32(3.0f * scale), 2), saturating_i32(16.0f * scale),
                          std::clamp<std::uint32_t>(saturating_u32(11.0f * scale), 3, 32)};
}

std::optional<Rgb> median_light_color(std::span<const std::uint32_t> pixels) {
    std::vector<std::uint8_t> reds, greens, blues;
    for (std::uint32_t p : pixels.first(std::min<std::size_t>(pixels.size(), 32))) {
        const auto c = rgb_of(p);
        if (30 * c.red + 59 * c.green + 11 * c.blue < 18000) continue;
        reds.push_back(c.red);
        greens.push_back(c.green);
        blues.push_back(c.blue);
    }
    if (reds.empty()) return std::nullopt;
    const auto median = [](std::vector<std::uint8_t>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return Rgb{median(reds), median(greens), median(blues)};
}

Colors sample_corner_colors(gdi::Gdi& g, const Rect& rect, float scale) {
    const auto screen = g.get_dc(0);
    const auto geometry = sample_geometry(scale);
    const Rect left{rect.left - geometry.gap, rect.top + geometry.inset, rect.left - geometry.gap + 1,
                    rect.bottom - geometry.inset};
    const Rect right{rect.right + geometry.gap, rect.top + geometry.inset, rect.right + geometry.gap + 1,
                     rect.bottom - geometry.inset};
    const auto [left_top, left_bottom] = capture_area(g, screen, left, geometry.count);
    const auto [right_top, right_bottom] = capture_area(g, screen, right, geometry.count);
    g.release_dc(0, screen);
    return Colors{left_top, right_top, left_bottom, right_bottom};
}

void rasterize_corner(std::uint32_t* pixels, std::size_t count, int corner, std::int32_t size, Rgb color) {
    if (size < 1) return;
    const float s = static_cast<float>(size);
    const float cx = corner == 0 || corner == 2 ? s : 0.0f;
    const float cy = corner == 0 || corner == 1 ? s : 0.0f;
    const float radius = s * 0.9875f;
    const float r2 = radius * radius;
    const auto round_u = [](double v) { return static_cast<std::uint32_t>(std::max(0.0, std::round(v))); };
    for (std::size_t i = 0; i < count; ++i) {
        const float x = static_cast<float>(i % static_cast<std::size_t>(size));
        const float y = static_cast<float>(i / static_cast<std::size_t>(size));
        int outside = 0;
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 8; ++k) {
                const float sx = x + static_cast<float>(j) / 8.0f + 1.0f / 16.0f - cx;
                const float sy = y + static_cast<float>(k) / 8.0f + 1.0f / 16.0f - cy;
                if (sx * sx + sy * sy > r2) ++outside;
            }
        const double coverage = outside / 64.0;
        pixels[i] = round_u(coverage * 255) << 24 | round_u(coverage * color.red) << 16 |
                    round_u(coverage * color.green) << 8 | round_u(coverage * color.blue);
    }
}

void request_sample(Decoration& d, const Rect& rect, float scale, std::move_only_function<void(Colors)> reply) {
    auto& q = d.sampler;
    std::lock_guard lock(q.mutex);
    if (!q.running && !q.spawn_failed) {
        try {
            q.thread = std::thread(sampler_thread_main, std::ref(q), std::ref(d.gdi));
            q.running = true;
        } catch (const std::system_error& e) {
            q.spawn_failed = true;
            log::error("[sampler] failed to spawn the sampler thread: {}", e.what());
        }
    }
    if (!q.running) {
        log::error("[request] the sampler thread is gone, dropping the request");
        return;
    }
    q.requests.push_back(SampleRequest{rect, scale, std::move(reply)});
    q.wake.notify_one();
}

void stop_backdrop_sampler(Decoration& d) {
    auto& q = d.sampler;
    std::thread thread;
    std::deque<SampleRequest> dropped;
    {
        std::lock_guard lock(q.mutex);
        if (!q.running) return;
        q.stopping = true;
        thread = std::move(q.thread);
        q.wake.notify_all();
    }
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    {
        std::lock_guard lock(q.mutex);
        dropped.swap(q.requests);
        q.running = false;
        q.stopping = false;
    }
}

void reset_backdrop(Decoration& d) {
    d.default_color = kBackdropDefault;
    clear_bitmaps(d);
}

Rgb backdrop_default_color(const Decoration& d) { return d.default_color; }

} // namespace merivane::window::decoration
