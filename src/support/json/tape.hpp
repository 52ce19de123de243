#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/value_type.hpp"

namespace merivane::wire {

// How many bytes of `text` from `from` on are plain ASCII: up to the first quote, backslash, control
// character or byte of a multi-byte character.
std::size_t plain_run(std::string_view text, std::size_t from);
// Whether all of `text` is such plain ASCII, which a JSON string holds as it is.
inline bool all_plain(std::string_view text) { return plain_run(text, 0) == text.size(); }
// Byte order of two keys; most keys differ in their first byte, which tells it at once.
inline bool key_bytes_before(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    return a < b;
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

    const std::vector<TapeNode>& nodes() const { return nodes_; }
    std::string_view text() const { return text_; }
    std::string_view string_at(const TapeNode& node) const {
        return node.flag ? std::string_view(scratch_).substr(node.text_offset, node.count)
                         : text_.substr(node.text_offset, node.count);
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
    bool parse_number();
    bool parse_literal(std::string_view word, Kind kind, bool value);
    bool fail(std::string_view message, std::size_t offset);
    void skip_blank() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
            ++pos_;
        }
    }
    void mark_invalid(std::size_t from_container);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<TapeNode> nodes_;
    std::vector<std::uint32_t> open_;  // indices of open containers
    std::string scratch_;
    std::string_view syntax_message_;
    std::size_t syntax_offset_ = 0;
    bool trailing_ = false;
    std::size_t trailing_offset_ = 0;
};

} // namespace merivane::wire
