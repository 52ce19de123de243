#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "framework/thread_checker.hpp"
#include "platform/drawing/gdi.hpp"
#include "platform/win/desktop.hpp"

// The corner masks' bookkeeping, shared by the overlays and the backdrop. Internal to the
// decoration.
namespace merivane::window::decoration::detail {

using platform::win::Hwnd;
using platform::win::Rect;

struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};

struct DrawnCorner {
    std::int32_t size = 0;
    Rgb color;
    bool operator==(const DrawnCorner&) const = default;
};

struct CornerMaskEntry {
    std::array<Hwnd, 4> overlays{};
    std::optional<Rect> rect;
    std::int32_t size = 0;
    std::array<std::optional<Rgb>, 4> colors{};
    std::array<std::optional<DrawnCorner>, 4> drawn{};
    bool visible = false;
    bool placed = false;
    bool resample_pending = false;
    std::uint8_t resample_attempts = 0;
};

struct SampleRequest {
    Rect rect;
    float scale = 1.0f;
    std::move_only_function<void(std::array<std::optional<Rgb>, 4>)> reply;
};

// The sampler thread's queue.
struct SamplerQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<SampleRequest> requests;
    std::thread thread; // started by the first request, joined by stop_backdrop_sampler()
    bool running = false;
    bool stopping = false;
    bool spawn_failed = false;
};

struct CornerBitmap {
    platform::drawing::Hdc dc = 0;
    platform::drawing::HGdiObj bitmap = 0;
    platform::drawing::HGdiObj previous = 0;
    std::uint32_t* pixels = nullptr;
    std::int32_t size = 0;
    Rgb color;
};

// The decoration of one window group: the entries and move-loop flag and the corner bitmaps
// (main thread), how the main thread is reached, the sampler thread, the overlay class and the
// build-number source (any thread, under their locks). Drawing goes through `gdi`, which outlives
// it. Destroying it stops the sampler and releases the bitmaps.
struct DecorationState {
    explicit DecorationState(platform::drawing::Gdi& gdi);
    DecorationState(const DecorationState&) = delete;
    DecorationState& operator=(const DecorationState&) = delete;
    ~DecorationState();

    platform::drawing::Gdi& gdi;
    // The main thread of the entry operations: bound by the first of them.
    framework::ThreadChecker main_thread;
    std::map<Hwnd, CornerMaskEntry> entries;
    bool in_move_loop = false;
    std::array<std::optional<CornerBitmap>, 4> bitmaps;
    Rgb default_color;

    std::mutex poster_mutex;
    std::function<void(std::move_only_function<void()>)> post;
    std::function<bool(std::chrono::milliseconds, std::move_only_function<void()>)> post_delayed;

    SamplerQueue sampler;

    // The overlay class is registered once per group; a failure is not retried.
    enum class ClassState { Untried, Registered, Failed };
    std::mutex class_mutex;
    ClassState class_state = ClassState::Untried;

    std::mutex build_mutex;
    std::function<std::optional<std::string>()> build_number;
    std::optional<bool> windows_11; // read once
};

std::optional<Rect> window_rect(Hwnd window);

// Runs `work`, containing any fault: logged as "window_decoration: panic in <operation>".
void decoration_guard(std::string_view operation, const std::function<void()>& work);

} // namespace merivane::window::decoration::detail

namespace merivane::window::decoration {
using Decoration = detail::DecorationState;
}
