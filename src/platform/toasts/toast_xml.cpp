#include "platform/toasts/toast_xml.hpp"

#include <utility>

#include "support/markup.hpp"

namespace merivane::platform::toasts {
namespace {

// The opening tag of `element` at or after `from` ("<name" then a space, "/" or ">"); npos if none.
std::size_t toast_xml_find(std::string_view xml, std::string_view element, std::size_t from) {
    const std::string open = "<" + std::string(element);
    for (auto at = xml.find(open, from); at != std::string_view::npos; at = xml.find(open, at + 1)) {
        auto next = at + open.size();
        if (next < xml.size() && (xml[next] == ' ' || xml[next] == '/' || xml[next] == '>')) return at;
    }
    return std::string_view::npos;
}

std::optional<std::string> toast_xml_attribute_at(std::string_view xml, std::size_t start, std::string_view name) {
    auto end = xml.find('>', start);
    auto head = xml.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    auto key = " " + std::string(name) + "=\"";
    auto at = head.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto value_start = at + key.size();
    auto value_end = head.find('"', value_start);
    if (value_end == std::string_view::npos) return std::nullopt;
    return markup::unescape(head.substr(value_start, value_end - value_start));
}

} // namespace

std::vector<std::string> toast_texts(std::string_view xml) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while ((pos = toast_xml_find(xml, "text", pos)) != std::string_view::npos) {
        auto open_end = xml.find('>', pos);
        if (open_end == std::string_view::npos) break;
        if (xml[open_end - 1] == '/') {
            out.emplace_back();
            pos = open_end + 1;
            continue;
        }
        auto close = xml.find("</text>", open_end);
        if (close == std::string_view::npos) break;
        out.push_back(markup::unescape(xml.substr(open_end + 1, close - open_end - 1)));
        pos = close + 7;
    }
    return out;
}

std::optional<std::string> toast_attribute(std::string_view xml, std::string_view element, std::string_view name) {
    auto start = toast_xml_find(xml, element, 0);
    if (start == std::string_view::npos) return std::nullopt;
    return toast_xml_attribute_at(xml, start, name);
}

std::vector<ToastAction> toast_actions(std::string_view xml) {
    std::vector<ToastAction> out;
    for (auto at = toast_xml_find(xml, "action", 0); at != std::string_view::npos; at = toast_xml_find(xml, "action", at + 1)) {
        auto content = toast_xml_attribute_at(xml, at, "content");
        auto arguments = toast_xml_attribute_at(xml, at, "arguments");
        if (content && arguments) out.push_back({std::move(*content), std::move(*arguments)});
    }
    return out;
}

} // namespace merivane::platform::toasts
