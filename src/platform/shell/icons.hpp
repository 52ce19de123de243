#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merivane::platform::shell {

// One icon as pixels: rows top to bottom, four bytes per pixel (red, green, blue, alpha).
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
    bool operator==(const RgbaImage&) const = default;
};

// An icon as the shell hands it over: an image, or the conversion failure of that icon
// (for example "Invalid icon size: 2048x2048").
struct ShellIcon {
    std::optional<RgbaImage> image;
    std::string conversion_error;
};

// The shell's icons of programs and files and its file associations. This machine's shell has
// none unless a test gave some. One per application, made by the install of the area that uses
// it; tests make their own. Thread-safe.
class ShellIcons {
public:
    // The icons stored in a program's resources, large ones first, then small ones; none when the
    // file has no icon resources.
    std::vector<ShellIcon> extract_resource_icons(std::string_view path) const;
    // The shell's own icons of a file (large, then small).
    std::vector<ShellIcon> shell_file_icons(std::string_view path) const;
    // The shell's generic program icon in its sizes: loaded from the shell's icon handles on the
    // first call (`load_generic_exe_icons`) and kept, unless a test gave them.
    std::vector<RgbaImage> generic_program_icons() const;
    // The program that opens files with this extension (".txt").
    std::optional<std::string> program_for_extension(std::string_view dotted_extension) const;

    // Test-facing.
    void set_resource_icons(std::string path, std::vector<ShellIcon> icons);
    void set_shell_file_icons(std::string path, std::vector<ShellIcon> icons);
    void set_generic_program_icons(std::vector<RgbaImage> icons);
    void set_program_for_extension(std::string dotted_extension, std::string program);
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<ShellIcon>, std::less<>> resources_;
    std::map<std::string, std::vector<ShellIcon>, std::less<>> shell_;
    mutable std::vector<RgbaImage> generic_;
    mutable bool generic_loaded_ = false;
    std::map<std::string, std::string, std::less<>> programs_;
};

} // namespace merivane::platform::shell
