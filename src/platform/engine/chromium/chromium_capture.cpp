// A tab window's picture: the page's own frame from Chromium (Page.captureScreenshot), asked on the
// main loop and waited for by the thread that prints the window.

#include <png.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/engine/chromium/chromium_browser.hpp"
#include "platform/engine/chromium/chromium_services.hpp"
#include "support/log.hpp"
#include "support/base64.hpp"

namespace merivane::platform::engine::chromium {

namespace {

using Json = nlohmann::json;

// How long a print waits for the page's frame.
constexpr std::chrono::milliseconds kFrameWait{5000};

// The PNG's pixels at width × height (0xAARRGGBB): the image's top-left part where it is larger,
// transparent black where it is smaller. False when it does not decode.
bool capture_decode_png(const std::string& png, std::int32_t width, std::int32_t height, std::vector<std::uint32_t>& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
    image.format = PNG_FORMAT_BGRA; // little-endian words 0xAARRGGBB
    std::vector<std::uint32_t> decoded(static_cast<std::size_t>(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    out.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    const auto rows = std::min<std::size_t>(static_cast<std::size_t>(height), image.height);
    const auto columns = std::min<std::size_t>(static_cast<std::size_t>(width), image.width);
    for (std::size_t y = 0; y < rows; ++y)
        std::memcpy(out.data() + y * static_cast<std::size_t>(width), decoded.data() + y * image.width, columns * 4);
    return true;
}

struct FrameWait {
    std::mutex mutex;
    std::condition_variable ready;
    bool answered = false;
    std::optional<std::string> png;
    void answer(std::optional<std::string> value) {
        {
            std::lock_guard lock(mutex);
            answered = true;
            png = std::move(value);
        }
        ready.notify_all();
    }
};

Ref<ChromiumBrowser> capture_find_browser(ChromiumEngine::Impl& impl, std::int32_t id) {
    std::vector<std::shared_ptr<ChromiumProcess>> all;
    {
        std::lock_guard lock(impl.mutex);
        all = impl.processes;
    }
    for (auto& p : all)
        for (auto& [target, browser] : p->by_target)
            if (browser->identifier() == id) return browser;
    return {};
}

} // namespace

win::WindowPainter ChromiumBrowser::window_painter(std::weak_ptr<ChromiumEngine::Impl> impl, std::int32_t browser_id,
                                                   std::uint64_t window) {
    return [impl, browser_id, window](std::int32_t width, std::int32_t height, std::vector<std::uint32_t>& pixels) {
        auto engine = impl.lock();
        if (!engine || width <= 0 || height <= 0) {
            win::set_last_error(win::kErrorNotReady);
            return false;
        }
        // The frame is answered on the main loop: waiting there would never end.
        if (engine->options.on_main()) {
            log::error("[engine] a tab window was printed on the main loop, where its frame cannot be awaited");
            win::set_last_error(win::kErrorNotReady);
            return false;
        }
        const auto dpi = win::get_dpi_for_window(static_cast<win::Hwnd>(window));
        const double scale = dpi > 0 ? dpi / 96.0 : 1.0;
        auto wait = std::make_shared<FrameWait>();
        const bool posted = engine->post([impl, browser_id, width, height, scale, wait] {
            auto live = impl.lock();
            auto browser = live ? capture_find_browser(*live, browser_id) : Ref<ChromiumBrowser>();
            if (!browser || browser->session_.empty() || browser->closed_) return wait->answer(std::nullopt);
            // The window's rectangle in the page's pixels, at the window's scale: the PNG is the
            // window's size in device pixels.
            const Json clip = {{"x", 0}, {"y", 0}, {"width", width / scale}, {"height", height / scale}, {"scale", scale}};
            browser->process_->send("Page.captureScreenshot",
                                    {{"format", "png"}, {"clip", clip}, {"fromSurface", true}, {"captureBeyondViewport", true}},
                                    browser->session_, [wait](const Json& r, const Json* error) {
                                        if (error || !r.contains("data") || !r["data"].is_string()) return wait->answer(std::nullopt);
                                        wait->answer(base64::decode(r["data"].get_ref<const std::string&>()));
                                    });
        });
        engine.reset(); // the engine may go while this thread waits
        if (!posted) {
            win::set_last_error(win::kErrorNotReady);
            return false;
        }
        std::unique_lock lock(wait->mutex);
        if (!wait->ready.wait_for(lock, kFrameWait, [&] { return wait->answered; })) {
            win::set_last_error(win::kErrorTimeout);
            return false;
        }
        if (!wait->png || !capture_decode_png(*wait->png, width, height, pixels)) {
            win::set_last_error(win::kErrorNotReady);
            return false;
        }
        return true;
    };
}

} // namespace merivane::platform::engine::chromium
