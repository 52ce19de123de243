#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading the few parts of a toast document that a notification server is given. Pure; any thread.
namespace merivane::platform::toasts {

// The contents of the "text" elements, in order, entities decoded.
std::vector<std::string> toast_texts(std::string_view xml);
// The attribute `name` of the first `element`, entities decoded; none without one.
std::optional<std::string> toast_attribute(std::string_view xml, std::string_view element, std::string_view name);

// One "action" element: its button label and the link it opens.
struct ToastAction {
    std::string content;
    std::string arguments;
};
std::vector<ToastAction> toast_actions(std::string_view xml);

} // namespace merivane::platform::toasts
