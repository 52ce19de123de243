#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace merivane::testing {

// Captures the default logger's lines ("<level> <message>") while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(std::string_view text) const;
    // The captured lines holding `text`.
    std::size_t count(std::string_view text) const;

private:
    struct Loggers;
    std::unique_ptr<Loggers> loggers_;
};

} // namespace merivane::testing
