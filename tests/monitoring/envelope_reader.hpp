#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace merivane::testing {

// An envelope taken apart: its header and each item's header and payload, read by the lengths
// the item headers announce.
struct EnvelopeItem {
    nlohmann::ordered_json header;
    std::string payload;
};
struct ParsedEnvelope {
    nlohmann::ordered_json header;
    std::vector<EnvelopeItem> items;
};

inline std::optional<ParsedEnvelope> parse_envelope(std::string_view body) {
    ParsedEnvelope out;
    auto line = [&body]() -> std::optional<std::string_view> {
        auto end = body.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        auto text = body.substr(0, end);
        body.remove_prefix(end + 1);
        return text;
    };
    auto first = line();
    if (!first) return std::nullopt;
    out.header = nlohmann::ordered_json::parse(*first, nullptr, false);
    if (out.header.is_discarded()) return std::nullopt;
    while (!body.empty()) {
        auto item_header = line();
        if (!item_header) return std::nullopt;
        EnvelopeItem item;
        item.header = nlohmann::ordered_json::parse(*item_header, nullptr, false);
        if (item.header.is_discarded() || !item.header.contains("length")) return std::nullopt;
        auto length = item.header["length"].get<std::size_t>();
        if (body.size() < length + 1 || body[length] != '\n') return std::nullopt;
        item.payload = std::string(body.substr(0, length));
        body.remove_prefix(length + 1);
        out.items.push_back(std::move(item));
    }
    return out;
}

} // namespace merivane::testing
