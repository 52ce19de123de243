/*
 * Derives the UTF-16 object names from one identifier and turns such a name back into UTF-8 text
 * usable as a file name.
 */
#include "platform/relaunch/relaunch_names.hpp"

#include "support/utf16.hpp"

#include <cstdint>

namespace merivane::platform::relaunch {
namespace {

// The NUL is a real element of the string and counts in size(), so code that wants the bare name
// has to drop it, as object_file_name does.
std::u16string terminated(std::string_view prefix, std::string_view identifier, std::string_view suffix) {
    std::string utf8;
    utf8.reserve(prefix.size() + identifier.size() + suffix.size());
    utf8.append(prefix).append(identifier).append(suffix);
    std::u16string out = text::text_to_utf16(utf8);
    out.push_back(u'\0');
    return out;
}

} // namespace

RelaunchObjectNames relaunch_object_names(std::string_view identifier) {
    return {terminated("Local\\", identifier, "-relaunch"), terminated("", identifier, "-relaunch-class"),
            terminated("", identifier, "-relaunch-window")};
}

bool os_str_starts_with(std::u16string_view os_string, std::string_view prefix) {
    std::u16string units = text::text_to_utf16(prefix);
    return os_string.size() >= units.size() && os_string.substr(0, units.size()) == units;
}

std::string object_file_name(const std::u16string& name) {
    std::u16string_view view = name;
    // Removes a single NUL; any other becomes `_` below, as slashes do. `Local\app-relaunch` plus
    // its NUL gives `Local_app-relaunch`.
    if (!view.empty() && view.back() == u'\0') view.remove_suffix(1);
    std::string out = text::utf16_to_text_lossy(view);
    for (char& c : out)
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    return out;
}

} // namespace merivane::platform::relaunch
