#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "support/json/value_type.hpp"

namespace merivane::wire {

// How many bytes of `text` from `from` on are plain ASCII: up to the first quote, backslash, control
// character or byte of a multi-byte character.
std::size_t plain_run(std::string_view text, std::size_t from);
// Whether all of `text` is such plain ASCII, which a JSON string holds as it is.
inline bool all_plain(std::string_view text) { return plain_run(text, 0) == text.size(); }
namespace detail {
// Bytes at `p` as a big-endian number: compared as numbers, they compare as bytes do.
[[gnu::always_inline]] inline std::uint64_t bytes8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}
[[gnu::always_inline]] inline std::uint32_t bytes4(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
}
} // namespace detail

// Byte order of two keys, as `a.compare(b)` gives it: below, at or above zero. Most keys differ
// in their first byte, which tells it at once; past it, keys are short, so eight or four bytes a
// step (the last step overlapping bytes found equal) tell it sooner than a call would.
[[gnu::always_inline]] inline int key_bytes_order(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    const char* const p = a.data();
    const char* const q = b.data();
    if (n != 0 && p[0] != q[0]) return static_cast<unsigned char>(p[0]) < static_cast<unsigned char>(q[0]) ? -1 : 1;
    if (n >= 8) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t x = detail::bytes8(p + i), y = detail::bytes8(q + i);
            if (x != y) return x < y ? -1 : 1;
        }
        if (i < n) {
            const std::uint64_t x = detail::bytes8(p + n - 8), y = detail::bytes8(q + n - 8);
            if (x != y) return x < y ? -1 : 1;
        }
    } else if (n >= 4) {
        std::uint32_t x = detail::bytes4(p), y = detail::bytes4(q);
        if (x != y) return x < y ? -1 : 1;
        x = detail::bytes4(p + n - 4);
        y = detail::bytes4(q + n - 4);
        if (x != y) return x < y ? -1 : 1;
    } else {
        for (std::size_t i = 1; i < n; ++i)
            if (p[i] != q[i]) return static_cast<unsigned char>(p[i]) < static_cast<unsigned char>(q[i]) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}
[[gnu::always_inline]] inline bool key_bytes_before(std::string_view a, std::string_view b) {
    return key_bytes_order(a, b) < 0;
}
// Whether two keys are the same bytes, as `a == b` tells it.
[[gnu::always_inline]] inline bool same_key(std::string_view a, std::string_view b) {
    return a.size() == b.size() && key_bytes_order(a, b) == 0;
}

enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object, Invalid };

// One parsed token or container of a text, in text order. A container's children follow it
// directly; `next` is the index just past its subtree. Object children alternate key and value.
struct TapeNode {
    Kind kind = Kind::Null;
    bool flag = false;        // Bool: the value; String: text held in the scratch buffer;
                              // containers: the subtree holds the Invalid node
    std::uint32_t next = 0;
    std::uint32_t count = 0;  // Array: elements, Object: entries, String: length in bytes
    std::size_t start = 0;    // offset of the first byte
    std::size_t end = 0;      // offset of the last byte
    union {
        std::uint64_t u;
        std::int64_t i;
        double f;
        std::size_t text_offset;
    };
    TapeNode() : u(0) {}
};

// A text parsed once, keeping order, repeated keys and positions, so that a record read from text
// reports the first failure in text order with its line and column. A syntax failure does not
// abort the parse: it leaves an Invalid node where parsing stopped, and a reader that reaches that
// node reports the syntax failure, as a streaming reader would at that point.
class Tape {
public:
    static constexpr int kMaxDepth = 128;

    explicit Tape(std::string_view text);
    ~Tape();
    Tape(const Tape&) = delete;
    Tape& operator=(const Tape&) = delete;

    std::span<const TapeNode> nodes() const { return {nodes_, size_}; }
    std::string_view text() const { return text_; }
    std::string_view string_at(const TapeNode& node) const {
        return std::string_view((node.flag ? scratch_.data() : text_.data()) + node.text_offset, node.count);
    }

    bool has_syntax_error() const { return !syntax_message_.empty(); }
    // The syntax failure with its position.
    std::string syntax_error() const;
    // Non-blank text after the top-level value (only checked when the value parsed).
    bool has_trailing() const { return trailing_; }
    std::string trailing_error() const;

    // Text of `message` followed by the position of byte `offset` (the text's end counts as
    // the position after the last byte).
    std::string at(std::string_view message, std::size_t offset) const;

    // The subtree at `index` as a JsonValue (a repeated key keeps the later value).
    JsonValue to_value(std::uint32_t index) const;

private:
    bool parse_value(int depth);
    bool parse_string(bool as_key);
    // A string with an escape, a multi-byte character or a failure: copied to the scratch buffer.
    bool parse_escaped_string();
    bool parse_number();
    bool parse_literal(std::string_view word, Kind kind, bool value);
    bool fail(std::string_view message, std::size_t offset);
    [[gnu::always_inline]] void skip_blank() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
            ++pos_;
        }
    }
    // A new node at the end, default constructed.
    [[gnu::always_inline]] TapeNode& add() {
        if (size_ == capacity_) grow();
        return *new (nodes_ + size_++) TapeNode;
    }
    // Appends `node`, its `next` set to the index after it.
    [[gnu::always_inline]] bool push(const TapeNode& node) {
        if (size_ == capacity_) grow();
        TapeNode* added = new (nodes_ + size_) TapeNode(node);
        added->next = ++size_;
        return true;
    }
    void grow();

    // The nodes of a short text stay in the tape; a longer text's go to the heap.
    static constexpr std::uint32_t kInPlace = 32;

    std::string_view text_;
    std::size_t pos_ = 0;
    TapeNode* nodes_;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_;
    std::string scratch_;
    std::string_view syntax_message_;
    std::size_t syntax_offset_ = 0;
    bool trailing_ = false;
    std::size_t trailing_offset_ = 0;
    alignas(TapeNode) unsigned char in_place_[kInPlace * sizeof(TapeNode)];
};

} // namespace merivane::wire
