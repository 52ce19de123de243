/*
 * Turns an application id into the path of a 64-pixel PNG in the notification image cache.
 * render_to_cache answers from the cached file when there is one; otherwise it claims the id in
 * the hub's set and hands read_app_icon to a blocking worker. The worker asks the Apps folder
 * first, then the app's registration, whose value may be a path, an indirect string or a resource
 * URI. The pixels then pass through the optional silhouette and the PNG encoder into the cache.
 * The claim travels with the worker, so an id stays taken until its drawing ends, even when the
 * caller has stopped waiting.
 */
#include "plugins/notifications/kinds/os/icons.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>
#include <png.h>

#include "framework/runtime.hpp"
#include "platform/installer/installer.hpp"
#include "platform/shell/apps_folder.hpp"
#include "platform/shell/icon_pixels.hpp"
#include "platform/toasts/app_icons.hpp"
#include "plugins/notifications/hub.hpp"
#include "plugins/notifications/image_cache.hpp"
#include "support/json/utf8.hpp"
#include "support/log.hpp"
#include "support/url/url.hpp"

namespace merivane::notifications::os {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIconsNamespace = "icons";
constexpr std::string_view kResourceScheme = "ms-resource";
constexpr std::string_view kNoSystemIcon = "SHGetFileInfoW found no system icon";

// Accepts "C:\a.png", "C:/a.png", "\\host\x" and "/a.png". "C:a.png" is refused because its third
// character is no separator, and so are the two characters "\\" alone.
bool icon_is_windows_absolute(std::string_view p) {
    if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) return true;
    if (p.size() > 2 && p[0] == '\\' && p[1] == '\\') return true;
    // The stand-in's own file system.
    return !p.empty() && p[0] == '/';
}

// A name without separators or a colon, so it cannot lead into another folder or drive; "." and
// ".." are excluded because they pass the character test.
bool icon_is_bare_name(std::string_view p) {
    return !p.empty() && p != "." && p != ".." && p.find_first_of("\\/:") == std::string_view::npos;
}

// A file of at most 1 MiB, neither a link nor a folder.
Result<std::string> icon_read_file(const std::string& path) {
    // O_NOFOLLOW makes a link as the last path component fail with ELOOP, and O_NONBLOCK keeps the
    // open of a named pipe from waiting for a writer before the type is checked below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) return fail("invalid data: the path is a link");
        return fail(std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Kept before close, which may overwrite errno.
        int e = errno;
        ::close(fd);
        return fail(std::strerror(e));
    }
    // Checked on the open descriptor, so the type and size belong to the same file that is read
    // below, whatever happens to the path meanwhile. A file of exactly 1048576 bytes passes.
    if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kIconFileLimit)) {
        ::close(fd);
        return fail(S_ISREG(st.st_mode) ? "invalid data: the file is larger than 1048576 bytes" : "invalid data: not a regular file");
    }
    std::string bytes;
    char buf[16384];
    // The bound holds even if the file grows after the size check: each read asks for at most
    // 16384 bytes or what is left up to the limit, and the loop stops there or at the end of the
    // file.
    while (bytes.size() < kIconFileLimit) {
        auto n = ::read(fd, buf, std::min(sizeof buf, kIconFileLimit - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return fail(std::strerror(e));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

std::optional<IconImage> icon_read_at(const std::string& path) {
    auto bytes = icon_read_file(path);
    if (!bytes) {
        log::debug("[read_icon_at] `{}` is not read: {}", path, bytes.error().render());
        return std::nullopt;
    }
    auto image = decode_icon_png(*bytes);
    if (!image) {
        log::debug("[decode] icon is not a PNG: {}", image.error().render());
        return std::nullopt;
    }
    return std::move(*image);
}

std::optional<IconLocation> icon_resolve_indirect(const platform::toasts::AppIcons& registry, std::string_view indirect) {
    auto resolved = registry.load_indirect_string(indirect);
    if (!resolved) {
        log::debug("[load_indirect_string] `{}` is not resolved: {}", indirect, resolved.error().render());
        return std::nullopt;
    }
    // Cuts at the first NUL, since parse_icon_location refuses text that contains one. Without a
    // NUL, find gives npos and the whole text stays.
    auto text = resolved->substr(0, resolved->find('\0'));
    return parse_icon_location(text);
}

// Reads the icon named by the app's registered IconUri. A path is read directly; an indirect
// string or a resource URI is resolved once and must then give a path, so a result that is itself
// indirect is not followed further.
std::optional<IconImage> icon_from_registration(const platform::toasts::AppIcons& registry, const std::string& id) {
    auto registered = registry.app_icon_uri(id);
    if (registered && !*registered) {
        log::debug("[read_icon] `{}` has no registered IconUri", id);
        return std::nullopt;
    }
    // Three outcomes are possible: an error, a successful lookup without a value (handled above)
    // and a value. The error is carried into `value`, so one log line below covers both a failed
    // lookup and a failed expansion.
    Result<std::string> value = registered ? Result<std::string>((*registered)->value) : std::unexpected(registered.error());
    // `value` is tested first because `*registered` may be read only when the lookup succeeded.
    if (value && (*registered)->expandable) {
        value = platform::toasts::expand_environment_strings(*value);
        if (!value) value = fail("environment variables are not expanded");
    }
    if (!value) {
        log::warn("[read_icon] IconUri of `{}` is not read: {}", id, value.error().render());
        return std::nullopt;
    }
    auto no_local_file = [&] {
        log::debug("[read_icon_at] IconUri `{}` leads to no local file", *value);
        return std::nullopt;
    };
    auto location = parse_icon_location(*value);
    switch (location.kind) {
    case IconLocationKind::Invalid: return no_local_file();
    case IconLocationKind::Path: return icon_read_at(location.value);
    case IconLocationKind::Indirect: {
        auto resolved = icon_resolve_indirect(registry, location.value);
        if (!resolved) return std::nullopt;
        if (resolved->kind != IconLocationKind::Path) return no_local_file();
        return icon_read_at(resolved->value);
    }
    case IconLocationKind::ResourceUri: break;
    }
    // Only a resource URI gets here. Its host names the index file beside the system directory:
    // with /w/System32 and the host "foo" this is /w/SystemResources/foo/foo.pri.
    const fs::path system = platform::installer::system_directory();
    // A root folder is its own parent, so the second test stops a system directory that has no
    // folder above it.
    if (!system.has_parent_path() || system.parent_path() == system) return std::nullopt;
    const auto index = (system.parent_path() / "SystemResources" / location.value / (location.value + ".pri")).string();
    if (!wire::utf8::valid(index)) return std::nullopt;
    // Puts the index and the original URI into the "@{source?resource}" form that
    // parse_icon_location calls Indirect.
    auto resolved = icon_resolve_indirect(registry, "@{" + index + "?" + *value + "}");
    if (!resolved) return std::nullopt;
    if (resolved->kind != IconLocationKind::Path) return no_local_file();
    return icon_read_at(resolved->value);
}

namespace shell = platform::shell;

// The pixels of a shell bitmap as straight RGBA; the bitmap and the device context are released
// in every case.
std::optional<IconImage> icon_bitmap_pixels(shell::AppsFolder& folder, shell::Hbitmap bitmap) {
    // Takes over the bitmap, so the caller must not delete it. The device context starts at 0 and
    // is filled in later; a return before that point deletes just the bitmap.
    struct Release {
        shell::AppsFolder& folder;
        shell::Hbitmap bitmap;
        shell::MemoryDc dc = 0;
        ~Release() {
            if (dc) folder.delete_memory_dc(dc);
            folder.delete_bitmap(bitmap);
        }
    } release{folder, bitmap};
    const auto size = folder.bitmap_size(bitmap);
    if (!size || size->width < 0 || size->height < 0) return std::nullopt;
    release.dc = folder.create_memory_dc();
    if (!release.dc) return std::nullopt;
    auto bgra = folder.get_dib_bits(release.dc, bitmap, size->width, size->height);
    // Four bytes per pixel without row padding: 64 by 64 needs 16384 bytes. The sizes were checked
    // for negatives first, as the cast would turn them into huge values. A shorter buffer is
    // refused and a longer one is cut.
    const std::size_t expected = static_cast<std::size_t>(size->width) * static_cast<std::size_t>(size->height) * 4;
    if (!bgra || bgra->size() < expected) return std::nullopt;
    bgra->resize(expected);
    // One pixel with a nonzero alpha byte is enough. The conversion is told the result because a
    // bitmap whose alpha bytes are all zero would otherwise look fully transparent.
    bool has_alpha = false;
    for (std::size_t i = 3; i < bgra->size() && !has_alpha; i += 4) has_alpha = (*bgra)[i] != 0;
    return IconImage{static_cast<std::uint32_t>(size->width), static_cast<std::uint32_t>(size->height),
                     shell::icon_pixels_to_rgba(*bgra, has_alpha)};
}

// The Apps folder's picture of the app; none sends the caller to the registration.
std::optional<IconImage> icon_from_apps_folder(shell::AppsFolder& folder, const std::string& id) {
    // The changed-mode error means the thread already runs COM in another mode, so the work can go
    // on; other errors end it.
    auto com = folder.com_initialize_apartment();
    if (!com && shell::hresult_of(com.error()) != shell::kHresultChangedMode) {
        log::warn("[read_icon] COM is unavailable: {}", com.error().render());
        return std::nullopt;
    }
    // Uninitializes only what this call initialized, so a thread that was already in another mode
    // keeps its COM. Declared before the item, it is destroyed after it.
    struct ComScope {
        shell::AppsFolder& folder;
        bool owned;
        ~ComScope() {
            if (owned) folder.com_uninitialize();
        }
    } com_scope{folder, com.has_value()};
    auto failed = [&](const Error& failure) -> std::optional<IconImage> {
        if (shell::hresult_of(failure) == shell::kHresultElementNotFound)
            log::debug("[read_icon] `{}` is not in AppsFolder", id);
        else
            log::warn("[read_icon] AppsFolder failed for `{}`: {}", id, failure.render());
        return std::nullopt;
    };
    auto item = folder.item(id);
    if (!item) return failed(item.error());
    const int index = folder.system_icon_index(*item);
    if (index == 0) return failed(shell::shell_failure(shell::kHresultFail, kNoSystemIcon));
    // The generic picture counts as no icon, which lets read_app_icon try the registration
    // instead.
    if (index == folder.generic_application_icon_index()) {
        log::debug("[read_icon] `{}` has no icon of its own", id);
        return std::nullopt;
    }
    auto bitmap = folder.item_icon_bitmap(*item, static_cast<int>(kIconEdge));
    if (!bitmap) return failed(bitmap.error());
    auto image = icon_bitmap_pixels(folder, *bitmap);
    if (!image) log::warn("[read_icon] icon bitmap of `{}` is unreadable", id);
    return image;
}

} // namespace

// A moved-from claim has given its set away, so `set_` must not be touched unless `held_` is still
// true.
IconRenderClaim::~IconRenderClaim() {
    if (!held_) return;
    std::lock_guard lock(set_->mutex);
    set_->ids.erase(id_);
}

std::optional<IconRenderClaim> claim_icon_render(const framework::AppHandle& app, const std::string& app_user_model_id) {
    auto hub = app.state<NotificationHub>();
    if (!hub) return std::nullopt;
    auto set = hub->icons_in_flight;
    std::lock_guard lock(set->mutex);
    // insert reports false when the id is already there; the test and the entry are one step under
    // the lock, so two callers cannot both win.
    if (!set->ids.insert(app_user_model_id).second) return std::nullopt;
    // The temporary is moved into the optional and destroyed while the mutex is still locked. Its
    // cleared `held_` keeps the destructor from locking the same mutex again, which would
    // deadlock.
    return IconRenderClaim(set, app_user_model_id);
}

std::optional<std::string> ms_resource_host(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed || parsed->scheme != kResourceScheme || !parsed->host || parsed->host->empty()) return std::nullopt;
    const auto& host = *parsed->host;
    // A bare name: not an address.
    if (host.front() == '[' || host.find_first_not_of("0123456789.") == std::string::npos) return std::nullopt;
    return host;
}

// Sorts text by its form alone and touches no file. Text that fits no form, including an empty
// one, comes back as Invalid.
IconLocation parse_icon_location(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return {};
    if (icon_is_windows_absolute(text)) return {IconLocationKind::Path, std::string(text)};
    if (text.size() >= 3 && text.starts_with("@{") && text.ends_with("}")) {
        auto inner = text.substr(2, text.size() - 3);
        auto question = inner.find('?');
        if (question == std::string_view::npos) return {};
        auto source = inner.substr(0, question);
        if ((icon_is_windows_absolute(source) || icon_is_bare_name(source)) && ms_resource_host(inner.substr(question + 1)))
            return {IconLocationKind::Indirect, std::string(text)};
        return {};
    }
    if (auto host = ms_resource_host(text)) return {IconLocationKind::ResourceUri, *host};
    return {};
}

IconImage silhouette_icon(IconImage image) {
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) image.rgba[i] = image.rgba[i + 1] = image.rgba[i + 2] = 0;
    return image;
}

Result<IconImage> decode_icon_png(std::string_view bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return fail(png.message);
    // The header alone is read so far, so an oversized image is refused before memory for its
    // pixels is allocated. Returns between begin and finish must free the reader's state.
    if (png.width > kIconDecodeEdgeLimit || png.height > kIconDecodeEdgeLimit) {
        png_image_free(&png);
        return fail(fmt::format("the image of {} by {} pixels exceeds the limits", png.width, png.height));
    }
    // Set before PNG_IMAGE_SIZE, which computes from the format: 64 by 64 in RGBA gives 16384
    // bytes.
    png.format = PNG_FORMAT_RGBA;
    IconImage image{png.width, png.height, {}};
    const std::size_t size = PNG_IMAGE_SIZE(png);
    if (size > kIconDecodeMemoryLimit) {
        png_image_free(&png);
        return fail("the image exceeds the decoder's memory limit");
    }
    image.rgba.resize(size);
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        return fail(message);
    }
    return image;
}

// libpng gets a bare pointer without a length, so the pixel buffer must match width * height * 4
// exactly or it would read past the end.
Result<std::string> encode_icon_png(const IconImage& image) {
    if (image.width == 0 || image.height == 0 || image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return fail("the pixels do not match the image size");
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer this call just computes the size; the second call writes, and the string
    // is then cut to the bytes written.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) return fail(png.message);
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr)) return fail(png.message);
    out.resize(size);
    return out;
}

std::optional<fs::path> read_app_icon(const framework::AppHandle& app, const std::string& id, const fs::path& destination) {
    auto hub = hub_of(app);
    if (!hub) return std::nullopt;
    // The Apps folder first; the app's registration when it gives nothing.
    auto image = icon_from_apps_folder(hub->apps_folder(), id);
    if (!image) image = icon_from_registration(hub->app_icons(), id);
    if (!image) return std::nullopt;
    // A pixel counts as coloured when it is at least partly visible and not pure white: (255, 255,
    // 255, 128) does not count, (254, 255, 255, 1) does. An image with none becomes black and
    // keeps its alpha, so its shape survives.
    bool coloured = false;
    for (std::size_t i = 0; i + 3 < image->rgba.size() && !coloured; i += 4) {
        const auto* p = &image->rgba[i];
        coloured = p[3] != 0 && !(p[0] == 255 && p[1] == 255 && p[2] == 255);
    }
    if (!coloured) image = silhouette_icon(std::move(*image));
    auto png = encode_icon_png(*image);
    if (!png) {
        log::warn("[encode_png] icon is not encoded: {}", png.error().render());
        return std::nullopt;
    }
    if (!image_cache::store(app, destination, *png)) return std::nullopt;
    return destination;
}

std::optional<std::string> to_frontend_path(const fs::path& path) {
    if (wire::utf8::valid(path.native())) return path.native();
    log::debug("[to_frontend_path] skipping non-UTF-8 icon path: {:?}", path.native());
    return std::nullopt;
}

std::optional<std::string> render_to_cache(const framework::AppHandle& app, const std::string& id, std::chrono::milliseconds wait) {
    // The id becomes part of the cache name and goes to the system lookups, so one with an
    // embedded NUL is refused up front.
    if (id.find('\0') != std::string::npos) return std::nullopt;
    // The edge is part of the name, as in "foo:64", so icons of another size would get their own
    // cache entries.
    const std::string name = id + ":" + std::to_string(kIconEdge);
    auto path = image_cache::path_for(app, {kIconsNamespace, name, "png"});
    if (!path) return std::nullopt;
    std::error_code ec;
    // symlink_status does not follow links, so a link at this path is not taken for a cached icon.
    // The error code form reports a missing file without throwing.
    if (fs::is_regular_file(fs::symlink_status(*path, ec))) return to_frontend_path(*path);
    auto claim = claim_icon_render(app, id);
    if (!claim) {
        log::debug("[render_to_cache] `{}` is still being drawn", id);
        return std::nullopt;
    }
    // Shared, because the worker may outlive this call after a timeout and must still have a
    // promise to fill. Holding it and the claim by shared_ptr also keeps the lambda copyable,
    // which the move-only objects themselves would not.
    auto done = std::make_shared<std::promise<std::optional<fs::path>>>();
    auto drawn = done->get_future();
    app.runtime().spawn_blocking([app, id, destination = *path, done, claim = std::make_shared<IconRenderClaim>(std::move(*claim))] {
        try {
            done->set_value(read_app_icon(app, id, destination));
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    // A timeout does not stop the worker. It can still store its file for a later call to find,
    // and until it ends calls for the same id get nothing because the claim is held.
    if (drawn.wait_for(wait) != std::future_status::ready) {
        log::warn("[render_to_cache] `{}` is not drawn in {}s", id, std::chrono::duration_cast<std::chrono::seconds>(wait).count());
        return std::nullopt;
    }
    std::optional<fs::path> result;
    try {
        // Rethrows what the worker caught, so a failed drawing ends as no icon instead of an
        // exception in the caller.
        result = drawn.get();
    } catch (const std::exception& e) {
        log::warn("[render_to_cache] icon worker failed: {}", e.what());
        return std::nullopt;
    }
    if (!result) return std::nullopt;
    return to_frontend_path(*result);
}

} // namespace merivane::notifications::os
