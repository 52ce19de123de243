/*
 * Bytes gather in a pending buffer until a newline, then each finished line either adds to the
 * current event's data or, when blank, hands that data to the callback. A false from the callback
 * during feeding latches the stopped flag, after which both entry points return false at once.
 * Call finish after the last chunk, since a stream may end without a newline or blank line.
 */
#include "plugins/agent/llm/sse_reader.hpp"

#include <cstring>

#include <fmt/format.h>

#include "support/json.hpp"

namespace merivane::agent::llm {

bool SseReader::feed(std::string_view chunk) {
    if (stopped_) return false;
    while (!chunk.empty()) {
        // Only the new bytes are searched: what is pending holds no line end.
        const char* end = static_cast<const char*>(std::memchr(chunk.data(), '\n', chunk.size()));
        const std::size_t take = end ? static_cast<std::size_t>(end - chunk.data()) : chunk.size();
        if (!skipping_) {
            if (pending_.size() + take > kMaxSseLine) {
                // Past the bound a data line cannot be used; any other line is skipped unkept.
                pending_.append(chunk.substr(0, 5 > pending_.size() ? 5 - pending_.size() : 0));
                if (std::string_view(pending_).starts_with("data:")) return too_long();
                pending_.clear();
                skipping_ = true;
            } else {
                pending_.append(chunk.substr(0, take));
            }
        }
        if (!end) break;
        chunk.remove_prefix(take + 1);
        // The newline closing a skipped line is consumed here without reaching line(), where an
        // empty text would end the event early.
        if (skipping_) {
            skipping_ = false;
            continue;
        }
        std::string_view text(pending_);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        // The text is a view into the pending buffer, which is therefore cleared only afterwards.
        const bool go_on = line(text);
        pending_.clear();
        if (!go_on) {
            stopped_ = true;
            return false;
        }
    }
    return true;
}

bool SseReader::finish() {
    if (stopped_) return false;
    if (!pending_.empty() && !skipping_) {
        std::string rest = std::move(pending_);
        pending_.clear();
        if (!rest.empty() && rest.back() == '\r') rest.pop_back();
        if (!line(rest)) return false;
    }
    return dispatch();
}

bool SseReader::line(std::string_view text) {
    if (text.empty()) return dispatch();
    if (text.front() == ':') return true;
    auto colon = text.find(':');
    std::string_view field = text.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field != "data") return true;
    // The extra one leaves room for the joining newline, counted even for the first data line.
    if (data_.size() + value.size() + 1 > kMaxSseLine) return too_long();
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
    return true;
}

bool SseReader::dispatch() {
    if (!has_data_) return true;
    saw_event_ = true;
    // State is reset before the callback runs, so the next event starts empty whatever it answers.
    std::string data = std::move(data_);
    data_.clear();
    has_data_ = false;
    return on_data_(data);
}

bool SseReader::too_long() {
    stopped_ = true;
    pending_.clear();
    pending_.shrink_to_fit();
    data_.clear();
    data_.shrink_to_fit();
    has_data_ = false;
    saw_event_ = true;
    // Built with the JSON library so it parses like a provider's event; the shift turns 8388608
    // bytes into 8.
    const Json event = {{"error", {{"message", fmt::format("the reply stream sent an event longer than {} MiB", kMaxSseLine >> 20)}}}};
    (void)on_data_(event.dump());
    return false;
}

} // namespace merivane::agent::llm
