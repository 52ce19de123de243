/*
 * Writes an image as a PNG through libpng, turning libpng's jump-based errors into a failed
 * Result. The write state carries the error text from the callback to the setjmp branch, which
 * frees the libpng structs and closes the stream.
 */
#include "platform/shell/png_file.hpp"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <string>

#include "support/files/path_components.hpp"

namespace merivane::platform::shell {

namespace {

struct PngWriteState {
    std::string error;
};

} // namespace

Result<> write_png(int fd, const RgbaImage& image) {
    // A 2 by 3 image needs exactly 24 bytes. The row loop relies on this check, since it reads
    // width * 4 bytes per row without further bounds tests.
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return fail("pixel buffer does not match the image size");
    // fclose also closes the descriptor under the stream, so the stream gets a duplicate and the
    // caller's `fd` stays open. The two share one file offset, so writing starts at the caller's
    // position and moves it.
    FILE* file = ::fdopen(::dup(fd), "wb");
    if (!file) return fail(files::system_error_text(errno));
    PngWriteState state;
    png_structp png = png_create_write_struct(
        PNG_LIBPNG_VER_STRING, &state,
        [](png_structp p, png_const_charp message) {
            static_cast<PngWriteState*>(png_get_error_ptr(p))->error = message;
            png_longjmp(p, 1);
        },
        nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return fail("out of memory");
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return fail(state.error.empty() ? "libpng failed" : state.error);
    }
    png_init_io(png, file);
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the file only at this close, so a full disk can first show up here.
    if (std::fclose(file) != 0) return fail(files::system_error_text(errno));
    return {};
}

} // namespace merivane::platform::shell
