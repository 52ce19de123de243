#include "plugins/files/get_icon_for_file/icon_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "plugins/files/file_metadata/type_name_cache.hpp"
#include "platform/shell/png_file.hpp"
#include "support/files/path_components.hpp"
#include "plugins/files/text_case.hpp"
#include "support/log.hpp"

namespace merivane::files {
namespace {

using platform::shell::RgbaImage;
using platform::shell::ShellIcon;

types::Error icon_error(std::int32_t code, std::string message) { return {code, std::move(message)}; }

struct Pick {
    std::optional<RgbaImage> best;
    std::optional<types::Error> last_error;
    bool generic = false;
};

std::uint32_t area(const RgbaImage& i) {
    auto a = static_cast<std::uint64_t>(i.width) * i.height;
    return a > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(a);
}

void pick_best_icon(const std::vector<ShellIcon>& icons, const std::vector<RgbaImage>& generic, Pick& pick) {
    for (const auto& icon : icons) {
        if (!icon.image) {
            pick.last_error = icon_error(203, icon.conversion_error);
            continue;
        }
        const auto& image = *icon.image;
        if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024) {
            pick.last_error = icon_error(203, fmt::format("Invalid icon size: {}x{}", image.width, image.height));
            continue;
        }
        bool is_generic = false;
        for (const auto& g : generic) is_generic = is_generic || g == image;
        if (is_generic) {
            pick.generic = true;
            continue;
        }
        if (!pick.best || area(image) > area(*pick.best)) pick.best = image;
    }
}

} // namespace

std::uint64_t next_icon_temp_counter() {
    // Process-wide: temporary names are unique by the pid and this count alone, so two caches of
    // one process writing into one folder must not count apart.
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1);
}

std::string icon_file_name(const std::string& key, std::uint32_t width, std::uint32_t height) {
    return fmt::format("{}_{}x{}.png", key, width, height);
}

Result<> replace_file(const std::string& source, const std::string& target) {
    if (::rename(source.c_str(), target.c_str()) != 0) return fail(system_error_text(errno));
    std::string parent;
    if (parent_of(target, parent) && !parent.empty()) {
        if (int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return {};
}

Result<std::string> get_app_for_path(const platform::shell::ShellIcons& shell, const std::string& path) {
    auto ext = path_extension(path);
    if (!ext || !valid_utf8(*ext)) return fail(icon_error(200, "Can't get extension"));
    auto program = shell.program_for_extension("." + std::string(*ext));
    if (!program) return fail(icon_error(201, "AssocQueryStringW failed"));
    return *program;
}

Result<std::vector<types::Icon>> generate_icons_for_app(const platform::shell::ShellIcons& shell,
                                                                             const std::string& folder,
                                                                             const std::string& key,
                                                                             const std::string& app_path) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(icon_error(205, "Create icons dir failed: " + ec.message()));

    auto generic = shell.generic_program_icons();
    Pick first;
    std::optional<types::Error> first_error;
    auto resources = shell.extract_resource_icons(app_path);
    if (resources.empty())
        first_error = icon_error(207, "No icons in resources: " + app_path);
    else
        pick_best_icon(resources, generic, first);
    Pick second;
    if (!first.best) pick_best_icon(shell.shell_file_icons(app_path), generic, second);
    auto best = first.best ? first.best : second.best;
    if (!best) {
        if (first.generic || second.generic) return fail(icon_error(213, "Only generic executable icons found"));
        if (first_error) return fail(*first_error);
        if (first.last_error) return fail(*first.last_error);
        if (second.last_error) return fail(*second.last_error);
        return fail(icon_error(208, "No icons extracted"));
    }

    auto final_path = join_path(folder, icon_file_name(key, best->width, best->height));
    auto temp = join_path(folder, fmt::format(".tmp_icon_{}_{}x{}_{}_{}.tmp", key, best->width, best->height,
                                              ::getpid(), next_icon_temp_counter()));
    auto save = [&]() -> Result<> {
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return fail(icon_error(211, "File create failed: " + system_error_text(errno)));
        auto written = platform::shell::write_png(fd, *best);
        if (!written) {
            ::close(fd);
            return fail(Error::coded(212, "Save PNG failed", written.error()));
        }
        if (::fsync(fd) != 0) {
            int e = errno;
            ::close(fd);
            return fail(icon_error(212, "Sync PNG failed: " + system_error_text(e)));
        }
        ::close(fd);
        if (auto moved = replace_file(temp, final_path); !moved)
            return fail(Error::coded(204, "Rename failed", moved.error()));
        return {};
    };
    if (auto saved = save(); !saved) {
        log::warn("[generate_icons_for_app] Failed to save icon for `{}`: {}", app_path, saved.error());
        ::unlink(temp.c_str());
        return fail(saved.error());
    }
    return std::vector<types::Icon>{{lossy_utf8(final_path), best->width, best->height}};
}

} // namespace merivane::files
