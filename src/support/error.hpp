#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace merivane {

// A classification that a layer of an error carries (e.g. a sign-in failure kind). Compared by
// address: each mark is one static object.
struct ErrorMark {
    std::string_view name;
};

// A failure as a value: a message that owns its text and an optional chain of causes.
// Rendered in full as "message: cause: cause-of-cause". Its kind is data: a mark that callers
// compare, and a code, the number a page receives beside the rendered text (a failure without one
// reaches a page as the text alone).
class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    // A failure that a page receives as the record {code, message}.
    static Error coded(std::int32_t code, std::string message);
    // The same with the failure underneath: rendered "message: cause".
    static Error coded(std::int32_t code, std::string message, Error cause);

    static Error wrap(std::string message, Error cause);
    // A layer that classifies `inner` and adds no text: rendered, it is `inner` alone; its first
    // cause is `inner`, and find_mark sees it through outer messages.
    static Error marked(const ErrorMark& mark, Error inner);
    // Two failures of one step (the step and its clean-up): rendered "first; second", each with
    // its causes. Its kind is the first's: code and marks are looked for along `first`.
    static Error joined(Error first, Error second);

    const ErrorMark* mark() const { return mark_; }
    // The outermost mark in this error or its causes, or null.
    const ErrorMark* find_mark() const;
    // True when this error or one of its causes carries `mark`.
    bool has_mark(const ErrorMark& mark) const;
    // The outermost code in this error or its causes.
    std::optional<std::int32_t> code() const;

    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }

    // The message followed by ": " and each cause in turn.
    std::string render() const;

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
    std::shared_ptr<const Error> second_;
    const ErrorMark* mark_ = nullptr;
    std::optional<std::int32_t> code_;
};

} // namespace merivane

template <>
struct fmt::formatter<merivane::Error> : fmt::formatter<std::string_view> {
    auto format(const merivane::Error& e, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.render(), ctx);
    }
};
