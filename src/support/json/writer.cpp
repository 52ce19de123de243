/*
 * Implements two sinks that take the same stream of keys, values and container starts and ends.
 * TextSink appends JSON text to a string and places commas and indentation from a stack of flags,
 * one per open container, plus a flag for a key just written. ValueSink builds a JsonValue tree
 * through a stack of pointers to the open containers. Both rely on balanced calls and on a key
 * before each object member.
 */
#include "support/json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/json/messages.hpp"
#include "support/json/tape.hpp"
#include "support/json/utf8.hpp"

namespace merivane::wire {

namespace {

// Appends `n` bytes that `fill` writes at the given address, growing the string geometrically.
template <class Fill>
void writer_append_raw(std::string& out, std::size_t n, Fill fill) {
    const std::size_t size = out.size();
    // Doubling keeps many small appends from reallocating each time: with size 100, capacity 120
    // and n 30 it reserves 240, not 130. `fill` must write all n bytes, because the new length
    // counts them.
    if (out.capacity() - size < n) out.reserve(std::max(size + n, out.capacity() * 2));
    out.resize_and_overwrite(size + n, [&](char* p, std::size_t) {
        fill(p + size);
        return size + n;
    });
}

} // namespace

void TextSink::before_value() {
    // key() has already written the separator and marked the container, so a value after a key
    // adds neither comma nor line break.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty()) return;
    if (has_items_.back()) out_ += ',';
    else has_items_.back() = true;
    if (indented_) newline_indent();
}

void TextSink::newline_indent() {
    out_ += '\n';
    out_.append(has_items_.size() * 2, ' ');
}

void TextSink::open(char c) {
    // The container is itself a value of its parent, so the parent's separator has to be written
    // before the new level is pushed.
    before_value();
    out_ += c;
    has_items_.push_back(false);
}

void TextSink::close(char c) {
    bool had_items = has_items_.back();
    // Popped before the line break so that the closing bracket lines up with the parent level. An
    // empty container stays on one line, as in {}.
    has_items_.pop_back();
    if (indented_ && had_items) newline_indent();
    out_ += c;
}

void TextSink::key(std::string_view k) {
    // Needs an open object, since back() on an empty stack is undefined.
    const bool comma = has_items_.back();
    has_items_.back() = true;
    if (!indented_ && all_plain(k)) {
        // The common case in one append: [,]"key":
        writer_append_raw(out_, k.size() + 3 + (comma ? 1 : 0), [&](char* p) {
            if (comma) *p++ = ',';
            *p++ = '"';
            std::memcpy(p, k.data(), k.size());
            p[k.size()] = '"';
            p[k.size() + 1] = ':';
        });
        after_key_ = true;
        return;
    }
    if (comma) out_ += ',';
    if (indented_) newline_indent();
    append_escaped(out_, k);
    out_ += indented_ ? ": " : ":";
    after_key_ = true;
}

void TextSink::u64(std::uint64_t v) {
    before_value();
    // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out of
    // room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void TextSink::i64(std::int64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void TextSink::f64(double v) {
    before_value();
    // JSON has no spelling for NaN or the infinities.
    if (!std::isfinite(v)) {
        out_ += "null";
        return;
    }
    msg::append_float(out_, v);
}

void TextSink::f32(float v) {
    before_value();
    if (!std::isfinite(v)) {
        out_ += "null";
        return;
    }
    msg::append_float(out_, v);
}

void TextSink::append_escaped(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (all_plain(s)) {
        writer_append_raw(out, s.size() + 2, [&](char* p) {
            *p = '"';
            std::memcpy(p + 1, s.data(), s.size());
            p[s.size() + 1] = '"';
        });
        return;
    }
    out += '"';
    // Start of the bytes not yet copied. They go out in one append before each escape: for a"b,
    // `a` is flushed at index 1, run becomes 2, and `b` follows after the loop.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        const char* esc = nullptr;
        switch (c) {
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case '\b': esc = "\\b"; break;
        case '\f': esc = "\\f"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '\t': esc = "\\t"; break;
        default:
            if (c >= 0x20 && c < 0x80) continue;
            if (c >= 0x80) {
                char32_t cp;
                std::size_t len = utf8::decode(s.substr(i), cp);
                if (len > 0) {
                    // The loop's own increment steps over the last byte of the sequence.
                    i += len - 1;
                    continue;
                }
                // Not UTF-8: written as U+FFFD so that the output stays valid JSON text.
                out.append(s.data() + run, i - run);
                run = i + 1;
                out += "\xEF\xBF\xBD";
                continue;
            }
        }
        out.append(s.data() + run, i - run);
        run = i + 1;
        if (esc) {
            out += esc;
        } else {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

namespace detail {

std::size_t unit_position(std::uint64_t value, std::span<const std::uint64_t> values, std::string_view enum_name) {
    // Returns the position in the descriptor's list, not the enum value; with duplicate values the
    // first entry wins.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] == value) return i;
    panic("enum value without a descriptor entry in " + std::string(enum_name));
}

MERIVANE_WIRE_WRITE_LOOPS(, TextSink)
MERIVANE_WIRE_WRITE_LOOPS(, ValueSink)

} // namespace detail

MERIVANE_WIRE_VALUE_WRITERS(, TextSink)
MERIVANE_WIRE_VALUE_WRITERS(, ValueSink)

void ValueSink::null() { slot() = nullptr; }
void ValueSink::boolean(bool b) { slot() = b; }
void ValueSink::u64(std::uint64_t v) { slot() = v; }
void ValueSink::i64(std::int64_t v) {
    // Non-negative numbers are stored as unsigned, so 5 has the same number type whether it came
    // through i64 or u64.
    if (v < 0) slot() = v;
    else slot() = static_cast<std::uint64_t>(v);
}
void ValueSink::f64(double v) {
    if (std::isfinite(v)) slot() = v;
    else slot() = nullptr;
}
// Widening shows the float's exact value: 0.1f is held as about 0.10000000149.
void ValueSink::f32(float v) { f64(static_cast<double>(v)); }
void ValueSink::string(std::string_view s) { slot() = std::string(s); }
void ValueSink::begin_object() { open(JsonValue::object()); }
void ValueSink::end_object() { stack_.pop_back(); }
void ValueSink::begin_array() { open(JsonValue::array()); }
void ValueSink::end_array() { stack_.pop_back(); }
void ValueSink::key(std::string_view k) { key_.assign(k); }

JsonValue ValueSink::take() { return std::move(root_); }

// Finds where the next value goes: the root, a new array element, or the member under key_. In an
// array each call appends, so a value must call it exactly once; in an object a repeated key
// overwrites the earlier value.
JsonValue& ValueSink::slot() {
    if (stack_.empty()) return root_;
    JsonValue* top = stack_.back();
    if (top->is_array()) {
        top->push_back(nullptr);
        return top->back();
    }
    return (*top)[key_];
}

void ValueSink::open(JsonValue v) {
    JsonValue& s = slot();
    s = std::move(v);
    // The pointer stays valid because only the innermost container grows while it is open; its
    // parent array gets no push_back, and so no reallocation, until this one is popped.
    stack_.push_back(&s);
}

} // namespace merivane::wire
