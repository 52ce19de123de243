#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/ports/port_members.hpp"
#include "platform/win/desktop.hpp"
#include "platform/win/print_window.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "types/error.hpp"
#include "types/facilities/facilities_events.hpp"

// Preview pictures of canvas apps: a rectangle of the app's view captured from its native window,
// answered to the page as raw RGBA bytes and stored, in the background, as the app's PNG preview.
namespace merivane::facilities {

enum class ScreenshotErrorKind : std::uint8_t { InvalidFilename, InvalidDimensions, AppDirectory, Os, SaveFailed };
// The failure of a kind: 201..205 with their texts; `detail` completes the texts of the invalid
// file name and the failed save.
Error screenshot_error(ScreenshotErrorKind kind, std::string_view detail = {});
// The failed save (205) over the failure underneath: rendered as its text with that failure's.
Error screenshot_save_error(Error cause);

// The UUID in lower-case hyphenated form: 32 hex digits, the hyphenated form, it in braces, or
// after "urn:uuid:"; either case.
std::optional<std::string> parse_uuid(std::string_view text);

// One buffer kept for the next capture: megabytes written into fresh memory pay their page
// faults on every call. Only one is kept, so at most one capture's worth stays allocated; a
// concurrent capture takes a new one. Thread-safe.
template <class T>
class KeptBuffer {
public:
    std::vector<T> take() {
        std::vector<T> buffer;
        std::lock_guard lock(mutex_);
        buffer.swap(kept_);
        return buffer;
    }
    void give_back(std::vector<T> buffer) {
        std::lock_guard lock(mutex_);
        if (buffer.capacity() > kept_.capacity()) kept_.swap(buffer);
    }

private:
    std::mutex mutex_;
    std::vector<T> kept_;
};

// What the screenshots keep: what the windows show (what PrintWindow reads), the window's print
// between PrintWindow and the conversion and the pixels the publishing step writes. State of the
// facilities' install. Thread-safe.
class ScreenshotState {
public:
    platform::win::WindowPrints& prints() { return prints_; }
    KeptBuffer<std::uint32_t>& kept_prints() { return kept_prints_; }
    KeptBuffer<std::uint8_t>& kept_copies() { return kept_copies_; }

private:
    platform::win::WindowPrints prints_;
    KeptBuffer<std::uint32_t> kept_prints_;
    KeptBuffer<std::uint8_t> kept_copies_;
};

// The rectangle (x, y, width, height) of the window's content in logical pixels, as RGBA rows
// (the fourth byte as captured), printed through `shots`. A window at a higher DPI is scaled down
// to width × height.
Result<std::vector<std::uint8_t>> capture_window(ScreenshotState& shots,
                                                                         platform::win::Hwnd window, std::int32_t x,
                                                                         std::int32_t y, std::int32_t width,
                                                                         std::int32_t height);

// Writes `pixels` (width × height RGBA) as the preview `path` through a private temporary file in
// its folder (0600), renamed into place; the folder and the context folder above it are made
// (0700) when missing, the data folder above that must exist.
Result<types::events::EmitScreenshot> publish_screenshot(const std::filesystem::path& path,
                                                                                 const std::string& app_id,
                                                                                 std::uint32_t width, std::uint32_t height,
                                                                                 const std::vector<std::uint8_t>& pixels);

// Filled whole by the install from the area's ports: every member is called without a test.
struct ScreenshotEnvironment {
    static constexpr std::string_view host_name = "ScreenshotEnvironment";
    // What the windows show and the kept buffers: the area's, made at install.
    std::shared_ptr<ScreenshotState> shots;
    // The application's local data folder.
    std::function<Result<std::filesystem::path>()> local_data;
    // A read-only statement of the database; rows as objects.
    std::function<Result<std::vector<Json>>(std::string sql, std::vector<Json> params)> query;
    // The native window of an app's view.
    std::function<std::optional<platform::win::Hwnd>(const std::string& app_id)> app_window;
    // Whether the app's view was shown and has not presented a frame since.
    std::function<bool(const std::string& app_id)> awaits_first_frame;
    // Runs the publishing step on the blocking pool, not waited for.
    std::function<void(std::function<void()>)> spawn_blocking;
    // "screenshot-event".
    std::function<void(const types::events::ScreenshotEventData&)> emit;
};
MERIVANE_PORT_MEMBERS(ScreenshotEnvironment, shots, local_data, query, app_window, awaits_first_frame, spawn_blocking, emit)

inline constexpr std::string_view kScreenshotContextSql =
    "SELECT context_id::text AS context_id FROM canvas_app WHERE id = $1::uuid";

// The whole command: the pixels, or an empty body when the capture was skipped or failed.
std::vector<std::uint8_t> make_screenshot(const ScreenshotEnvironment& env, const std::string& app_id,
                                          const std::string& capture_id, std::int32_t x, std::int32_t y,
                                          std::int32_t width, std::int32_t height);

} // namespace merivane::facilities
