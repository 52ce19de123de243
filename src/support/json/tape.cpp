/*
 * Turns a JSON text into a flat array of nodes in text order, in one pass that starts in the
 * constructor. Each parse step begins at pos_, appends its nodes and, on success, leaves pos_ just
 * past what it read. On failure it appends one Invalid node, records the message and offset, and
 * returns false, which each open container passes upward after closing its own node. Escaped
 * strings are decoded into a shared scratch buffer, while other strings stay views of the text.
 * The finished array is then read by index: `next` steps over a whole subtree, which is how
 * to_value rebuilds a JsonValue.
 */
#include "support/json/tape.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "support/json/messages.hpp"
#include "support/json/plain_run.hpp"
#include "support/json/utf8.hpp"

namespace merivane::wire {

std::size_t plain_run(std::string_view text, std::size_t from) { return detail::plain_run_inline(text, from); }

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is no hex digit, which read_hex takes as the sign of a bad escape; 'b'
// and 'B' both give 11.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

static_assert(std::is_trivially_copyable_v<TapeNode>, "nodes move to a larger buffer as bytes");

// Keeps a view of the text and does not copy it, so the caller's bytes must outlive the tape and
// the string views it hands out.
Tape::Tape(std::string_view text) : text_(text) {
    // A first guess of one node per eight bytes, plus four. A text of 231 bytes gives 28 + 4 = 32
    // and starts in the in-place buffer; 232 bytes give 33 and start on the heap. A denser text
    // such as [1,1,1,...] outgrows the guess and goes through grow().
    const std::size_t want = text.size() / 8 + 4;
    if (want <= kInPlace) {
        nodes_ = reinterpret_cast<TapeNode*>(in_place_);
        capacity_ = kInPlace;
    } else {
        capacity_ = static_cast<std::uint32_t>(want);
        nodes_ = static_cast<TapeNode*>(::operator new(want * sizeof(TapeNode)));
    }
    if (parse_value(0)) {
        skip_blank();
        if (pos_ < text_.size()) {
            trailing_ = true;
            trailing_offset_ = pos_;
        }
    }
}

// Nodes are trivially copyable and so need no destructor calls; releasing the memory is enough,
// and the in-place buffer is part of the tape itself.
Tape::~Tape() {
    if (nodes_ != reinterpret_cast<TapeNode*>(in_place_)) ::operator delete(nodes_, capacity_ * sizeof(TapeNode));
}

// Moves the nodes to a buffer twice as large. A TapeNode reference obtained before this call
// dangles after it, so code that adds further nodes must hold an index instead.
void Tape::grow() {
    const std::uint32_t capacity = capacity_ * 2;
    auto* nodes = static_cast<TapeNode*>(::operator new(std::size_t{capacity} * sizeof(TapeNode)));
    std::memcpy(nodes, nodes_, std::size_t{size_} * sizeof(TapeNode));
    // The sized delete needs the old capacity, so this has to run before capacity_ is overwritten.
    if (nodes_ != reinterpret_cast<TapeNode*>(in_place_)) ::operator delete(nodes_, capacity_ * sizeof(TapeNode));
    nodes_ = nodes;
    capacity_ = capacity;
}

// Returns false so that a parse step can fail and return in one statement. Callers stop at once,
// which keeps the Invalid node the last one on the tape. The message is held as a view until
// syntax_error() reads it, so it must outlive the tape, and it must not be empty, since
// has_syntax_error() tests for that.
bool Tape::fail(std::string_view message, std::size_t offset) {
    TapeNode& node = add();
    node.kind = Kind::Invalid;
    node.start = node.end = offset;
    node.next = size_;
    syntax_message_ = message;
    syntax_offset_ = offset;
    return false;
}

// Counts lines from the start of the text on each call, so parsing itself keeps no line numbers.
// Columns count bytes from 1.
std::string Tape::at(std::string_view message, std::size_t offset) const {
    std::size_t limit = offset < text_.size() ? offset : text_.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < limit; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::size_t column = offset < text_.size() ? offset - line_start + 1 : text_.size() - line_start;
    return msg::at_position(message, line, column);
}

std::string Tape::syntax_error() const { return at(syntax_message_, syntax_offset_); }
std::string Tape::trailing_error() const { return at(msg::trailing_characters, trailing_offset_); }

// The caller has already matched the first letter, so comparison starts at the second. "nul" fails
// as an early end and "nulx" at the x. What follows the word is left to the caller: "nullx" yields
// a Null node and the x is met afterwards.
bool Tape::parse_literal(std::string_view word, Kind kind, bool value) {
    std::size_t start = pos_;
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (start + i >= text_.size()) return fail(msg::eof_value, text_.size());
        if (text_[start + i] != word[i]) return fail(msg::expected_ident, start + i);
    }
    TapeNode& node = add();
    node.kind = kind;
    node.flag = value;
    node.start = start;
    node.end = start + word.size() - 1;
    node.next = size_;
    pos_ = start + word.size();
    return true;
}

[[gnu::always_inline]] inline bool Tape::parse_string(bool) {
    // Most strings are plain ASCII up to their closing quote: kept as a view of the text.
    const std::size_t begin = pos_ + 1;
    if (const std::size_t close = begin + detail::plain_run_inline(text_, begin); close < text_.size() && text_[close] == '"') {
        TapeNode node;
        node.kind = Kind::String;
        node.start = pos_;
        node.end = close;
        node.text_offset = begin;
        node.count = static_cast<std::uint32_t>(close - begin);
        pos_ = close + 1;
        return push(node);
    }
    // pos_ has not moved from the opening quote, so the string is read again from its beginning.
    return parse_escaped_string();
}

// Checks the string piece by piece. Bytes are copied to scratch_ from the first escape on; a
// string with multi-byte characters but no escape is checked and remains a view of the text.
[[gnu::noinline]] bool Tape::parse_escaped_string() {
    const std::size_t start = pos_;
    ++pos_;
    const std::size_t begin = pos_;
    const std::size_t size = text_.size();
    bool escaped = false;
    std::size_t scratch_start = 0;
    while (true) {
        const std::size_t run = detail::plain_run_inline(text_, pos_);
        if (escaped) scratch_.append(text_.substr(pos_, run));
        pos_ += run;
        if (pos_ >= size) return fail(msg::eof_string, size);
        auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') break;
        // A raw control character, such as an actual newline or tab, is refused; it has to be
        // written as an escape.
        if (c < 0x20) return fail(msg::control_character, pos_);
        if (c >= 0x80) {
            char32_t cp;
            std::size_t len = utf8::decode(text_.substr(pos_), cp);
            if (len == 0) return fail(msg::invalid_code_point, pos_);
            if (escaped) scratch_.append(text_.substr(pos_, len));
            pos_ += len;
            continue;
        }
        if (c != '\\') {
            if (escaped) scratch_ += static_cast<char>(c);
            ++pos_;
            continue;
        }
        // At the first escape the part already passed is copied too. For ab\n in the text, "ab" is
        // copied here and the newline is added below, giving a count of 3.
        if (!escaped) {
            escaped = true;
            // Escaped strings share one buffer, so each is kept as an offset into it; a pointer
            // would dangle when the buffer grows.
            scratch_start = scratch_.size();
            scratch_.append(text_.substr(begin, pos_ - begin));
        }
        ++pos_;
        if (pos_ >= size) return fail(msg::eof_string, size);
        char e = text_[pos_];
        switch (e) {
        case '"': scratch_ += '"'; break;
        case '\\': scratch_ += '\\'; break;
        case '/': scratch_ += '/'; break;
        case 'b': scratch_ += '\b'; break;
        case 'f': scratch_ += '\f'; break;
        case 'n': scratch_ += '\n'; break;
        case 'r': scratch_ += '\r'; break;
        case 't': scratch_ += '\t'; break;
        case 'u': {
            // Reads four hex digits. When it gives false, fail() has already added the Invalid
            // node, so the caller must just return.
            auto read_hex = [&](std::size_t at, char32_t& out) -> bool {
                out = 0;
                for (std::size_t k = 0; k < 4; ++k) {
                    if (at + k >= size) return fail(msg::eof_string, size);
                    int h = hex_value(text_[at + k]);
                    if (h < 0) return fail(msg::invalid_escape, at + k);
                    out = (out << 4) | static_cast<char32_t>(h);
                }
                return true;
            };
            char32_t cp;
            if (!read_hex(pos_ + 1, cp)) return false;
            pos_ += 4;  // at the last hex digit
            if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(msg::invalid_code_point, pos_);
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                std::size_t at = pos_ + 1;
                if (at >= size) return fail(msg::eof_string, size);
                if (text_[at] != '\\') return fail(msg::end_of_hex_escape, at);
                if (at + 1 >= size) return fail(msg::eof_string, size);
                if (text_[at + 1] != 'u') return fail(msg::end_of_hex_escape, at + 1);
                char32_t low;
                if (!read_hex(at + 2, low)) return false;
                if (low < 0xDC00 || low > 0xDFFF) return fail(msg::lone_leading_surrogate, at + 5);
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                pos_ = at + 5;
            }
            utf8::encode(scratch_, cp);
            break;
        }
        default: return fail(msg::invalid_escape, pos_);
        }
        // Each accepted escape leaves pos_ on its last byte, so one step moves past any of them.
        ++pos_;
    }
    TapeNode& node = add();
    node.kind = Kind::String;
    node.flag = escaped;
    node.start = start;
    node.end = pos_;
    if (escaped) {
        node.text_offset = scratch_start;
        node.count = static_cast<std::uint32_t>(scratch_.size() - scratch_start);
    } else {
        node.text_offset = begin;
        node.count = static_cast<std::uint32_t>(pos_ - begin);
    }
    node.next = size_;
    ++pos_;
    return true;
}

// Expects pos_ at a minus sign or a digit. The value is found in one of three ways: exact integer
// arithmetic, a single multiplication or division for short decimals, or from_chars for the rest.
[[gnu::always_inline]] inline bool Tape::parse_number() {
    const std::size_t start = pos_;
    const std::size_t size = text_.size();
    const char* const text = text_.data();
    bool negative = false;
    if (text[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    if (pos_ >= size) return fail(msg::eof_value, size);
    if (!is_digit(text[pos_])) return fail(msg::invalid_number, pos_);
    std::uint64_t mantissa = 0;
    bool overflow = false;
    int int_digits = 0;  // significant digits before the point
    // A leading zero must stand alone, so "01" fails at the 1. int_digits stays 0 here, which the
    // range checks further down rely on.
    if (text[pos_] == '0') {
        ++pos_;
        if (pos_ < size && is_digit(text[pos_])) return fail(msg::invalid_number, pos_);
    } else {
        while (pos_ < size && is_digit(text[pos_])) {
            std::uint64_t next;
            if (__builtin_mul_overflow(mantissa, 10, &next) ||
                __builtin_add_overflow(next, static_cast<std::uint64_t>(text[pos_] - '0'), &next))
                overflow = true;
            else
                mantissa = next;
            ++int_digits;
            ++pos_;
        }
    }
    bool is_float = false;
    int leading_fraction_zeros = 0;
    bool fraction_nonzero = false;
    // The digits before and after the point as one integer (exact while there are at most 19).
    std::uint64_t digits = mantissa;
    long long fraction_digits = 0;
    if (pos_ < size && text[pos_] == '.') {
        ++pos_;
        if (pos_ >= size) return fail(msg::eof_value, size);
        if (!is_digit(text[pos_])) return fail(msg::invalid_number, pos_);
        while (pos_ < size && is_digit(text[pos_])) {
            if (!fraction_nonzero) {
                if (text[pos_] == '0') ++leading_fraction_zeros;
                else fraction_nonzero = true;
            }
            // This may wrap around for long numbers, which does no harm: the result is used for at
            // most 19 digits in total, and those fit in 64 bits.
            digits = digits * 10 + static_cast<std::uint64_t>(text[pos_] - '0');
            ++fraction_digits;
            ++pos_;
        }
        is_float = true;
    }
    long long exponent = 0;
    if (pos_ < size && (text[pos_] == 'e' || text[pos_] == 'E')) {
        ++pos_;
        bool exp_negative = false;
        if (pos_ < size && (text[pos_] == '+' || text[pos_] == '-')) {
            exp_negative = text[pos_] == '-';
            ++pos_;
        }
        if (pos_ >= size) return fail(msg::eof_value, size);
        if (!is_digit(text[pos_])) return fail(msg::invalid_number, pos_);
        while (pos_ < size && is_digit(text[pos_])) {
            // Growth stops once the exponent reaches 100000, so it ends at 999999 at most and
            // cannot overflow, however many digits are written.
            if (exponent < 100000) exponent = exponent * 10 + (text[pos_] - '0');
            ++pos_;
        }
        if (exp_negative) exponent = -exponent;
        is_float = true;
    }
    TapeNode node;
    node.start = start;
    node.end = pos_ - 1;
    if (!is_float && !overflow) {
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (!negative) {
            node.kind = Kind::UInt;
            // Whole numbers up to 2^64 - 1 stay exact; larger ones have set overflow and become
            // Float below.
            node.u = mantissa;
        } else if (mantissa == 0) {
            node.kind = Kind::Float;
            // An integer has no negative zero, so "-0" becomes a Float to keep its sign.
            node.f = -0.0;
        } else if (mantissa <= kMinMagnitude) {
            node.kind = Kind::Int;
            // The magnitude 2^63 has no positive int64 counterpart to negate, so the minimum is
            // given directly.
            node.i = mantissa == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(mantissa);
        } else {
            node.kind = Kind::Float;
            node.f = -static_cast<double>(mantissa);
        }
        return push(node);
    }
    node.kind = Kind::Float;
    // At most 2^53 scaled by a power of ten up to 10^22: both exact as doubles, so one correctly
    // rounded product or quotient is the nearest double to the text, as from_chars gives it.
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // For 12.5e3 the digits are 125 and the scale is 3 - 1 = 2, giving 125 * 100. For 0.25 the
    // scale is -2, giving 25 / 100; dividing matters because 0.01 is not exact as a double.
    const long long scale = exponent - fraction_digits;
    if (!overflow && int_digits + fraction_digits <= 19 && digits <= (std::uint64_t{1} << 53) && scale >= -22 &&
        scale <= 22) {
        const double value = scale < 0 ? static_cast<double>(digits) / kPowers[-scale]
                                       : static_cast<double>(digits) * kPowers[scale];
        node.f = negative ? -value : value;
        return push(node);
    }
    double value = 0;
    auto res = std::from_chars(text + start, text + pos_, value);
    bool zero_digits = int_digits == 0 && !fraction_nonzero;
    // from_chars reports numbers too large and too small alike, so the decimal magnitude of the
    // first nonzero digit tells them apart. 1e400 has magnitude 400 and fails; 1e-400 has -400 and
    // becomes a zero with its sign. For 0.00123 it is -(2 + 1) = -3.
    if (res.ec == std::errc::result_out_of_range || (res.ec == std::errc() && std::isinf(value)) ||
        (res.ec == std::errc() && value == 0 && !zero_digits)) {
        long long magnitude = int_digits > 0 ? int_digits - 1 + exponent : -(leading_fraction_zeros + 1) + exponent;
        if (magnitude >= 0) return fail(msg::number_out_of_range, pos_ - 1);
        value = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc()) {
        return fail(msg::invalid_number, start);
    }
    node.f = value;
    return push(node);
}

// `depth` is the number of containers already open around this value.
bool Tape::parse_value(int depth) {
    skip_blank();
    const std::size_t size = text_.size();
    if (pos_ >= size) return fail(msg::eof_value, size);
    char c = text_[pos_];
    switch (c) {
    case 'n': return parse_literal("null", Kind::Null, false);
    case 't': return parse_literal("true", Kind::Bool, true);
    case 'f': return parse_literal("false", Kind::Bool, false);
    case '"': return parse_string(false);
    case '[':
    case '{': break;
    default:
        if (c == '-' || is_digit(c)) return parse_number();
        return fail(msg::expected_value, pos_);
    }
    // Allows 128 nested containers, which bounds the recursion here and in to_value. The check
    // comes before add(), so the Invalid node takes the place of the refused container.
    if (depth + 1 > kMaxDepth) return fail(msg::recursion_limit, pos_);
    const bool is_object = c == '{';
    // Kept as an index because adding children may move the nodes.
    const std::uint32_t index = size_;
    {
        TapeNode& node = add();
        node.kind = is_object ? Kind::Object : Kind::Array;
        node.start = pos_;
    }
    // Must run after the failure is recorded, since it takes the end from syntax_offset_. Every
    // enclosing container runs it in turn, so all of them carry the flag and their subtrees
    // include the Invalid node.
    auto close_failed = [&] {
        nodes_[index].next = size_;
        nodes_[index].flag = true;
        nodes_[index].end = syntax_offset_;
        return false;
    };
    // Counts an element or entry as soon as its place is reached, so the Invalid node is covered
    // as well: "[1,]" has a count of 2, the 1 and the failure.
    auto slot = [&] { ++nodes_[index].count; };
    ++pos_;
    skip_blank();
    const char close = is_object ? '}' : ']';
    const std::string_view eof = is_object ? msg::eof_object : msg::eof_list;
    if (pos_ >= size) {
        slot();
        fail(eof, size);
        return close_failed();
    }
    if (text_[pos_] != close) {
        while (true) {
            slot();
            if (is_object) {
                if (pos_ >= size) {
                    fail(eof, size);
                    return close_failed();
                }
                if (text_[pos_] != '"') {
                    fail(msg::key_must_be_string, pos_);
                    return close_failed();
                }
                if (!parse_string(true)) return close_failed();
                skip_blank();
                if (pos_ >= size) {
                    fail(eof, size);
                    return close_failed();
                }
                if (text_[pos_] != ':') {
                    // The Invalid node lands where the value would be, so the key before it can
                    // still be read.
                    fail(msg::expected_colon, pos_);
                    return close_failed();
                }
                ++pos_;
            }
            // A string or a number is parsed here, without the call that parse_value would add.
            skip_blank();
            // At the end of the text the zero byte leads to parse_value, which reports the early
            // end.
            const char v = pos_ < size ? text_[pos_] : '\0';
            if (!(v == '"' ? parse_string(false) : v == '-' || is_digit(v) ? parse_number() : parse_value(depth + 1)))
                return close_failed();
            skip_blank();
            if (pos_ >= size) {
                slot();
                fail(eof, size);
                return close_failed();
            }
            char n = text_[pos_];
            if (n == ',') {
                ++pos_;
                skip_blank();
                // Checked here because otherwise the bracket would be reported as a missing value
                // or key.
                if (pos_ < size && text_[pos_] == close) {
                    slot();
                    fail(msg::trailing_comma, pos_);
                    return close_failed();
                }
                continue;
            }
            if (n == close) break;
            slot();
            fail(is_object ? msg::expected_object_comma : msg::expected_list_comma, pos_);
            return close_failed();
        }
    }
    nodes_[index].end = pos_;
    // For "[1,[2]]" the nodes are outer array, 1, inner array, 2, and their next values are 4, 2,
    // 4, 4. An empty container's next is its own index plus one.
    nodes_[index].next = size_;
    ++pos_;
    return true;
}

JsonValue Tape::to_value(std::uint32_t index) const {
    const TapeNode& node = nodes_[index];
    switch (node.kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return node.flag;
    case Kind::UInt: return node.u;
    case Kind::Int: return node.i;
    case Kind::Float: return node.f;
    // Copies the bytes, so the result does not depend on the text or the tape.
    case Kind::String: return std::string(string_at(node));
    case Kind::Array: {
        JsonValue out = JsonValue::array();
        auto& items = out.get_ref<JsonValue::array_t&>();
        items.reserve(node.count);
        // Following `next` visits direct children and steps over what is nested in them.
        for (std::uint32_t i = index + 1; i < node.next; i = nodes_[i].next) items.push_back(to_value(i));
        return out;
    }
    case Kind::Object: {
        JsonValue out = JsonValue::object();
        auto& map = out.get_ref<JsonValue::object_t&>();
        for (std::uint32_t i = index + 1; i < node.next;) {
            const TapeNode& key = nodes_[i];
            std::uint32_t value = key.next;
            // The later of two equal keys wins: {"a":1,"a":2} gives 2 for a.
            map.insert_or_assign(std::string(string_at(key)), to_value(value));
            i = nodes_[value].next;
        }
        return out;
    }
    case Kind::Invalid: break;
    }
    return nullptr;
}

} // namespace merivane::wire
