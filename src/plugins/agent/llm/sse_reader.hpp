#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace merivane::agent::llm {

// The longest event line, and event data, a reader keeps: well below the reply's own bound.
inline constexpr std::size_t kMaxSseLine = 8u * 1024 * 1024;

// Splits a server-sent event stream into the data of its events. Chunks may cut anywhere;
// lines end with "\n" or "\r\n"; several "data:" lines of one event are joined with "\n";
// comments and other fields are skipped. `on_data` returning false stops the reading.
//
// Each byte is looked at once, whatever the chunks. A "data" line or an event's data longer
// than kMaxSseLine ends the reading: `on_data` then receives, as the stream's last event,
// {"error": {"message": "..."}}, the form a provider reports its own failure in, so the caller
// fails the request with that text. Other lines of any length are skipped without being kept
// (a reply that is one whole JSON body is the caller's, read from its own copy).
class SseReader {
public:
    explicit SseReader(std::function<bool(std::string_view data)> on_data) : on_data_(std::move(on_data)) {}

    // False once `on_data` asked to stop, or a line was too long.
    bool feed(std::string_view chunk);
    // Delivers an event left without its closing blank line.
    bool finish();
    bool saw_event() const { return saw_event_; }

private:
    bool line(std::string_view text);
    bool dispatch();
    bool too_long();

    std::function<bool(std::string_view)> on_data_;
    // The current line's bytes so far (none kept while a long line of another field is skipped).
    std::string pending_;
    bool skipping_ = false;
    std::string data_;
    bool has_data_ = false;
    bool saw_event_ = false;
    bool stopped_ = false;
};

} // namespace merivane::agent::llm
