/*
 * Turns the text of a mountinfo table into entries. parse_mountinfo cuts it into lines,
 * split_spaces cuts each line into fields, and unescape_mount_text decodes the three fields that
 * are kept. Splitting has to come first, because a decoded \040 would look like a field separator.
 */
#include "plugins/files/disk/mountinfo.hpp"

namespace merivane::files {
namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Runs of spaces count as one separator and give no empty fields. The views point into the
// caller's text.
std::vector<std::string_view> split_spaces(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        auto end = line.find(' ', i);
        if (end == std::string_view::npos) end = line.size();
        if (end > i) out.push_back(line.substr(i, end - i));
        i = end;
    }
    return out;
}

} // namespace

std::string unescape_mount_text(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The escape needs three digits after the backslash: \040 gives 0*64 + 4*8 + 0 = 32, a
        // space. A backslash that starts neither escape form is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size() + 0 && is_octal(text[i + 1]) && is_octal(text[i + 2]) &&
            is_octal(text[i + 3])) {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex_value(text[i + 2]) >= 0 &&
                   hex_value(text[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 2]) * 16 + hex_value(text[i + 3])));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // id parent major:minor root mount-point options [optional...] - fstype source super-options
        auto fields = split_spaces(line);
        // The number of optional fields varies, so the "-" is searched for from index 6, after the
        // six fixed fields; 0 means none was found. In "36 35 98:0 / /mnt rw - ext4 /dev/sda1 rw"
        // dash is 6, the type is field 7 and the source field 8.
        std::size_t dash = 0;
        for (std::size_t i = 6; i < fields.size(); ++i)
            if (fields[i] == "-") {
                dash = i;
                break;
            }
        if (dash == 0 || dash + 2 >= fields.size()) continue;
        entries.push_back({unescape_mount_text(fields[4]), unescape_mount_text(fields[dash + 1]),
                           unescape_mount_text(fields[dash + 2])});
    }
    return entries;
}

} // namespace merivane::files
