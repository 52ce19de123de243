#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace merivane {

// A failure as a value: a message that owns its text and an optional chain of causes.
// Rendered in full as "message: cause: cause-of-cause".
class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    static Error wrap(std::string message, Error cause);

    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }

    // The message followed by ": " and each cause in turn.
    std::string render() const;

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

} // namespace merivane

template <>
struct fmt::formatter<merivane::Error> : fmt::formatter<std::string_view> {
    auto format(const merivane::Error& e, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.render(), ctx);
    }
};
