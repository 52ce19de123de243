#include "plugins/facilities/screenshot.hpp"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/win/print_window.hpp"
#include "support/log.hpp"
#include "support/ascii.hpp"

namespace merivane::facilities {

namespace {

namespace fs = std::filesystem;
namespace win = platform::win;

constexpr std::string_view kIdsMustBeUuids = "screenshot app and context IDs must be UUIDs";
constexpr std::string_view kAppNotFound = "screenshot app not found";
constexpr std::string_view kSaveFailed = "Failed to save screenshot";
constexpr std::string_view kRgbaFromRawData = "the RGBA image cannot be constructed from the raw data";

Error shot_error(ScreenshotErrorKind kind, std::string_view detail = {}) { return screenshot_error(kind, detail); }

std::int32_t round_saturate(float v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(static_cast<double>(v));
    if (r >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (r <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

// Writes through libpng into an open file; the encoder's message on failure.
struct PngWriteState {
    std::string error;
};

void png_error_to_state(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
    state->error = message ? message : "PNG encoder failed";
    png_longjmp(png, 1);
}
void png_warning_ignored(png_structp, png_const_charp) {}

Result<> write_png_file(std::FILE* file, std::uint32_t width, std::uint32_t height,
                                                    const std::vector<std::uint8_t>& pixels) {
    const std::uint64_t row = std::uint64_t{width} * 4;
    if (width == 0 || height == 0 || row > std::numeric_limits<std::uint32_t>::max() ||
        row * height > pixels.size())
        return fail(std::string(kRgbaFromRawData));
    PngWriteState state;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_error_to_state, png_warning_ignored);
    if (!png) return fail("PNG encoder could not start");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return fail("PNG encoder could not start");
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return fail(state.error);
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(png, pixels.data() + static_cast<std::size_t>(row) * y);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return {};
}

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

} // namespace

Error screenshot_error(ScreenshotErrorKind kind, std::string_view detail) {
    switch (kind) {
    case ScreenshotErrorKind::InvalidFilename: return Error::coded(201, "Invalid filename: " + std::string(detail));
    case ScreenshotErrorKind::InvalidDimensions: return Error::coded(202, "Width and height must be positive");
    case ScreenshotErrorKind::AppDirectory: return Error::coded(203, "Failed to resolve app directory");
    case ScreenshotErrorKind::Os: return Error::coded(204, "OS Error");
    case ScreenshotErrorKind::SaveFailed: return Error::coded(205, std::string(kSaveFailed) + ": " + std::string(detail));
    }
    return Error::coded(204, "OS Error");
}

Error screenshot_save_error(Error cause) { return Error::coded(205, std::string(kSaveFailed), std::move(cause)); }

std::optional<std::string> parse_uuid(std::string_view text) {
    if (text.size() == 45 && text.starts_with("urn:uuid:")) text.remove_prefix(9);
    else if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    std::string hex;
    if (text.size() == 36) {
        for (std::size_t i = 0; i < 36; ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash != (text[i] == '-')) return std::nullopt;
            if (!dash) hex += text[i];
        }
    } else if (text.size() == 32) {
        hex = std::string(text);
    } else {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = hex[i];
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        out += ascii::to_lower(c);
    }
    return out;
}

Result<std::vector<std::uint8_t>> capture_window(ScreenshotState& shots, win::Hwnd window,
                                                                         std::int32_t x, std::int32_t y,
                                                                         std::int32_t width, std::int32_t height) {
    win::WindowImage image{0, 0, shots.kept_prints().take()};
    struct PrintReturn {
        ScreenshotState& shots;
        win::WindowImage& image;
        ~PrintReturn() { shots.kept_prints().give_back(std::move(image.pixels)); }
    } print_return{shots, image};
    if (!shots.prints().print(window, image)) {
        const auto code = win::get_last_error();
        log::error("[capture_window PrintWindow] Win32 error {}: {}", code, win::describe_error(code));
        return std::unexpected(shot_error(ScreenshotErrorKind::Os));
    }
    const auto dpi = win::get_dpi_for_window(window);
    float s = static_cast<float>(dpi) / 96.0f;
    if (dpi == 0) s = 1.0f;
    const std::int32_t sx = round_saturate(x * s), sy = round_saturate(y * s), sw = round_saturate(width * s),
                       sh = round_saturate(height * s);
    const auto columns = static_cast<std::size_t>(width);
    std::vector<std::uint8_t> out(columns * static_cast<std::size_t>(height) * 4);
    static_assert(std::endian::native == std::endian::little, "pixel words are stored little-endian");
    // Blue-green-red-alpha words to red-green-blue-alpha bytes; the fourth byte as captured.
    const auto to_rgba = [](std::uint32_t bgra) {
        return (bgra & 0xFF00FF00u) | ((bgra >> 16) & 0xFFu) | ((bgra & 0xFFu) << 16);
    };
    const bool direct = width == image.width && height == image.height && sw == width && sh == height && sx == 0 && sy == 0;
    if (direct) {
        const std::uint32_t* src = image.pixels.data();
        std::uint8_t* dst = out.data();
        const std::size_t count = columns * static_cast<std::size_t>(height);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t word = to_rgba(src[i]);
            std::memcpy(dst + i * 4, &word, 4); // little-endian: red first
        }
        return out;
    }
    // Nearest source pixel (StretchBlt with COLORONCOLOR); outside the window reads as 0.
    std::vector<std::int64_t> source_columns(columns);
    for (std::size_t col = 0; col < columns; ++col) {
        const std::int64_t src_x = sx + static_cast<std::int64_t>(col) * sw / width;
        source_columns[col] = src_x >= 0 && src_x < image.width ? src_x : -1;
    }
    for (std::int32_t row = 0; row < height; ++row) {
        const std::int64_t src_y = sy + std::int64_t{row} * sh / height;
        std::uint8_t* dst = out.data() + static_cast<std::size_t>(row) * columns * 4;
        if (src_y < 0 || src_y >= image.height) continue; // stays zero
        const std::uint32_t* line = image.pixels.data() + static_cast<std::size_t>(src_y) * static_cast<std::size_t>(image.width);
        for (std::size_t col = 0; col < columns; ++col) {
            const std::uint32_t word = source_columns[col] < 0 ? 0u : to_rgba(line[source_columns[col]]);
            std::memcpy(dst + col * 4, &word, 4);
        }
    }
    return out;
}

Result<types::events::EmitScreenshot> publish_screenshot(const fs::path& path,
                                                                                 const std::string& app_id,
                                                                                 std::uint32_t width, std::uint32_t height,
                                                                                 const std::vector<std::uint8_t>& pixels) {
    const auto failed = [](std::string detail) {
        return std::unexpected(shot_error(ScreenshotErrorKind::SaveFailed, std::move(detail)));
    };
    const auto folder = path.parent_path();
    if (folder.empty()) return failed("screenshot path has no parent");
    // A new context has no folder yet: it is made private, one level only (the data folder above
    // it must exist), and an existing one is kept as it is.
    if (const auto context = folder.parent_path(); !context.empty())
        if (::mkdir(context.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno_text(errno));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno_text(errno));

    std::string temp = (folder / ".merivane-tmp-XXXXXX").string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC); // 0600
    if (fd < 0) return failed(errno_text(errno));
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        const int code = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return failed(errno_text(code));
    }
    const auto discard = [&](std::string detail) {
        ::unlink(temp.c_str());
        return failed(std::move(detail));
    };
    std::vector<char> buffer(8192);
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
    if (auto written = write_png_file(file, width, height, pixels); !written) {
        std::fclose(file);
        return discard(written.error().message()); // the encoder's own text, one level
    }
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
        const int code = errno;
        std::fclose(file);
        return discard(errno_text(code));
    }
    if (std::fclose(file) != 0) return discard(errno_text(errno));
    struct stat info {};
    if (::stat(temp.c_str(), &info) != 0) return discard(errno_text(errno));
    if (info.st_mtim.tv_sec < 0) return discard("second time provided was later than self");
    const std::uint64_t modified_ms =
        static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000;
    if (::rename(temp.c_str(), path.c_str()) != 0) return discard(errno_text(errno));
    return types::events::EmitScreenshot{path.string(), path.filename().string(), app_id,
                                         static_cast<std::uint64_t>(info.st_size), modified_ms};
}

std::vector<std::uint8_t> make_screenshot(const ScreenshotEnvironment& env, const std::string& app_id,
                                          const std::string& capture_id, std::int32_t x, std::int32_t y,
                                          std::int32_t width, std::int32_t height) {
    const auto fail = [](const Error& e) {
        log::error("[make_screenshot] error: {}", types::debug_string(types::record_of(e)));
        return std::vector<std::uint8_t>{};
    };
    if (width <= 0 || height <= 0) {
        log::error("[validate_dimensions] invalid dimensions");
        return fail(shot_error(ScreenshotErrorKind::InvalidDimensions));
    }
    const auto app_uuid = parse_uuid(app_id);
    if (!app_uuid) return fail(shot_error(ScreenshotErrorKind::InvalidFilename, std::string(kIdsMustBeUuids)));
    auto local = env.local_data();
    if (!local) return fail(shot_error(ScreenshotErrorKind::AppDirectory));
    auto rows = env.query(std::string(kScreenshotContextSql), {Json(*app_uuid)});
    if (!rows) return fail(screenshot_save_error(rows.error()));
    if (rows->empty() || !(*rows)[0].contains("context_id") || !(*rows)[0]["context_id"].is_string())
        return fail(shot_error(ScreenshotErrorKind::SaveFailed, std::string(kAppNotFound)));
    // Both ids are UUIDs before any path is built from them.
    const auto context_uuid = parse_uuid((*rows)[0]["context_id"].get<std::string>());
    if (!context_uuid) return fail(shot_error(ScreenshotErrorKind::InvalidFilename, std::string(kIdsMustBeUuids)));
    const std::string filename = "preview-" + *app_uuid + ".png";
    const fs::path path = *local / *context_uuid / ".screenshots" / filename;

    auto window = env.app_window(app_id);
    if (!window) {
        log::error("[get_native_window_hwnd] no native window registered for app_id '{}'", app_id);
        return fail(shot_error(ScreenshotErrorKind::Os));
    }
    // Nothing to capture yet: the preview the pages have stays.
    if (env.awaits_first_frame(app_id)) {
        log::debug("[make_screenshot_impl] '{}' has no frame since shown, keeping preview", app_id);
        return {};
    }
    auto pixels = capture_window(*env.shots, *window, x, y, width, height);
    if (!pixels) return fail(pixels.error());

    auto copy = env.shots->kept_copies().take();
    copy.assign(pixels->begin(), pixels->end());
    env.spawn_blocking([env, copy = std::move(copy), path, app_id, capture_id,
                        w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height)]() mutable {
        auto published = publish_screenshot(path, app_id, w, h, copy);
        env.shots->kept_copies().give_back(std::move(copy));
        types::events::ScreenshotEventData event{app_id, capture_id, {}};
        if (published) {
            event.result = decltype(event.result)::ok(std::move(*published));
        } else {
            log::error("[make_screenshot] failed to publish PNG: {}", published.error().render());
            event.result = decltype(event.result)::err(types::record_of(published.error()));
        }
        env.emit(event);
    });
    return std::move(*pixels);
}

} // namespace merivane::facilities
