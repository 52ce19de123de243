#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace merivane::agent::llm {

// Splits a server-sent event stream into the data of its events. Chunks may cut anywhere;
// lines end with "\n" or "\r\n"; several "data:" lines of one event are joined with "\n";
// comments and other fields are skipped. `on_data` returning false stops the reading.
class SseReader {
public:
    explicit SseReader(std::function<bool(std::string_view data)> on_data) : on_data_(std::move(on_data)) {}

    // False once `on_data` asked to stop.
    bool feed(std::string_view chunk);
    // Delivers an event left without its closing blank line.
    bool finish();
    bool saw_event() const { return saw_event_; }

private:
    bool line(std::string_view text);
    bool dispatch();

    std::function<bool(std::string_view)> on_data_;
    std::string pending_;
    std::string data_;
    bool has_data_ = false;
    bool saw_event_ = false;
    bool stopped_ = false;
};

} // namespace merivane::agent::llm
