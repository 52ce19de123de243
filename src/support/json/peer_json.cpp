/*
 * Limits JSON text by size and nesting depth before it is parsed, and converts between Json and
 * JsonValue without recursion. Both parse functions run the same bounds scan first but differ on
 * failure: one returns an error, the other a discarded value. Both conversions share one template,
 * where the constness of the source decides whether strings are copied or moved.
 */
#include "support/json/peer_json.hpp"

#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace merivane::wire {

// Counts open brackets in one pass and doesn't validate: pairing [ with ] or closing a string is
// left to the parser. With max_depth 2, [[[ fails at byte 2, while text exactly at either limit
// passes.
Result<> check_peer_json_bounds(std::string_view text, PeerJsonBounds bounds) {
    if (text.size() > bounds.max_bytes) return fail(fmt::format("JSON text exceeds {} bytes", bounds.max_bytes));
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so an escaped quote doesn't end the string and expose
            // its brackets to the count.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
        case '"': in_string = true; break;
        case '[':
        case '{':
            if (++depth > bounds.max_depth) return fail(fmt::format("JSON nesting exceeds {} levels at byte {}", bounds.max_depth, i));
            break;
        case ']':
        case '}':
            // A stray closer must not wrap the unsigned depth.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return {};
}

Result<Json> parse_peer_json(std::string_view text, PeerJsonBounds bounds) {
    TRY(check_peer_json_bounds(text, bounds));
    return parse_json(text);
}

Json parse_peer_json_or_discarded(std::string_view text, PeerJsonBounds bounds) {
    if (!check_peer_json_bounds(text, bounds)) return Json(Json::value_t::discarded);
    // With exceptions off, a syntax error also yields a discarded value, so the caller can't tell
    // it from a bounds failure.
    return Json::parse(text, nullptr, false);
}

namespace {

// Copies the scalars and builds the containers level by level, with a stack of pending pairs in
// place of recursion. Containers get all their slots first, so no pointer on the stack moves.
template <class To, class From>
To convert(From& from) {
    To out;
    std::vector<std::pair<From*, To*>> pending{{&from, &out}};
    while (!pending.empty()) {
        auto [src, dst] = pending.back();
        pending.pop_back();
        // In this chain the unsigned test must precede the integer one, because is_number_integer
        // is also true for unsigned values. Swapped, 18446744073709551615 would be read as signed
        // and become -1.
        if (src->is_object()) {
            *dst = To::object();
            for (auto it = src->begin(); it != src->end(); ++it) (*dst)[it.key()] = nullptr;
            if constexpr (std::is_same_v<To, Json>) {
                // Kept in insertion order, which is the source's order: walk both together.
                auto slot = dst->begin();
                for (auto it = src->begin(); it != src->end(); ++it, ++slot) pending.emplace_back(&it.value(), &slot.value());
            } else {
                for (auto it = src->begin(); it != src->end(); ++it) pending.emplace_back(&it.value(), &(*dst)[it.key()]);
            }
        } else if (src->is_array()) {
            *dst = To::array();
            auto& items = dst->template get_ref<typename To::array_t&>();
            items.resize(src->size());
            std::size_t i = 0;
            for (auto& item : *src) pending.emplace_back(&item, &items[i++]);
        } else if (src->is_string()) {
            if constexpr (std::is_const_v<From>) *dst = src->template get_ref<const std::string&>();
            else *dst = std::move(src->template get_ref<std::string&>());
        } else if (src->is_number_unsigned()) {
            *dst = src->template get<typename From::number_unsigned_t>();
        } else if (src->is_number_integer()) {
            *dst = src->template get<typename From::number_integer_t>();
        } else if (src->is_number_float()) {
            *dst = src->template get<typename From::number_float_t>();
        } else if (src->is_boolean()) {
            *dst = src->template get<bool>();
        } else if (src->is_binary()) {
            *dst = To::binary(src->get_binary());
        } else {
            *dst = nullptr;
        }
    }
    return out;
}

} // namespace

JsonValue to_wire_value(const Json& value) { return convert<JsonValue, const Json>(value); }

// The source keeps its containers, but its strings are left moved from.
Json to_json(JsonValue&& value) { return convert<Json, JsonValue>(value); }

} // namespace merivane::wire
