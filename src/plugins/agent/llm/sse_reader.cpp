#include "plugins/agent/llm/sse_reader.hpp"

namespace merivane::agent::llm {

bool SseReader::feed(std::string_view chunk) {
    if (stopped_) return false;
    pending_.append(chunk);
    std::size_t start = 0;
    for (;;) {
        auto end = pending_.find('\n', start);
        if (end == std::string::npos) break;
        std::string_view text(pending_.data() + start, end - start);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        start = end + 1;
        if (!line(text)) {
            stopped_ = true;
            return false;
        }
    }
    pending_.erase(0, start);
    return true;
}

bool SseReader::finish() {
    if (stopped_) return false;
    if (!pending_.empty()) {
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
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
    return true;
}

bool SseReader::dispatch() {
    if (!has_data_) return true;
    saw_event_ = true;
    std::string data = std::move(data_);
    data_.clear();
    has_data_ = false;
    return on_data_(data);
}

} // namespace merivane::agent::llm
