#include "plugins/db/live/live_row_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/json/messages.hpp"
#include "support/json/utf8.hpp"

namespace merivane::db {
namespace {

constexpr int kPlainRowMaxDepth = 64;
// Integers of up to 15 digits are below 2^53: exact as doubles, which pages receive.
constexpr std::size_t kPlainIntegerDigits = 15;

// The scanning steps both plain readers share; any `false` means "not plain", never "invalid":
// the full reader decides then.
class PlainScanner {
public:
    explicit PlainScanner(std::string_view text) : text_(text) {}

protected:
    bool at_end() {
        skip_space();
        return pos_ == text_.size();
    }
    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
            ++pos_;
    }
    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool take_word(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    char next() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    // A string's body with no escape and no control character; bytes beyond ASCII must be
    // well-formed UTF-8. Such a body is written back as it is.
    bool scan_string(std::string_view& body) {
        if (!take('"')) return false;
        const std::size_t begin = pos_;
        bool ascii = true;
        for (;; ++pos_) {
            if (pos_ >= text_.size()) return false;
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') break;
            if (c == '\\' || c < 0x20) return false;
            if (c >= 0x80) ascii = false;
        }
        body = text_.substr(begin, pos_ - begin);
        ++pos_;
        return ascii || wire::utf8::valid(body);
    }

    // A number as pages receive it: a double, exact for integers of at most 15 digits.
    bool scan_number(double& out) {
        const std::size_t begin = pos_;
        take('-');
        const std::size_t digits_at = pos_;
        if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') return false;
        if (text_[pos_] == '0') ++pos_;
        else
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        const std::size_t int_digits = pos_ - digits_at;
        bool integer = true;
        if (take('.')) {
            integer = false;
            if (!skip_digits()) return false;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            integer = false;
            ++pos_;
            if (!take('+')) take('-');
            if (!skip_digits()) return false;
        }
        const char* first = text_.data() + begin;
        const char* last = text_.data() + pos_;
        if (integer) {
            if (int_digits > kPlainIntegerDigits) return false;
            std::int64_t n = 0;
            if (std::from_chars(first, last, n).ec != std::errc()) return false;
            // "-0" reads as the double it is, as the full reader keeps it.
            out = n == 0 && text_[begin] == '-' ? -0.0 : static_cast<double>(n);
            return true;
        }
        const auto read = std::from_chars(first, last, out);
        return read.ec == std::errc() && read.ptr == last && std::isfinite(out);
    }

    std::string_view text_;
    std::size_t pos_ = 0;

private:
    bool skip_digits() {
        const std::size_t from = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return pos_ > from;
    }
};

// A one-pass reader of plain JSON text into the page form's tree.
class PlainRowReader : PlainScanner {
public:
    using PlainScanner::PlainScanner;

    bool read_row(types::events::DbLiveRow& out) {
        skip_space();
        if (!take('{')) return false;
        const auto place = [&](std::string key) -> wire::JsonValue* {
            auto [it, added] = out.try_emplace(std::move(key));
            return added ? &it->second.value : nullptr;
        };
        return read_members(place, 1) && at_end();
    }

private:
    // An object's members after its '{', through its '}', each value read at `depth` into the slot
    // `place` gives for its key; a key given twice (no slot) is not plain.
    template <class Place>
    bool read_members(const Place& place, int depth) {
        skip_space();
        if (take('}')) return true;
        for (;;) {
            std::string_view key;
            if (!scan_string(key)) return false;
            skip_space();
            if (!take(':')) return false;
            auto* slot = place(std::string(key));
            if (!slot || !read_value(*slot, depth)) return false;
            skip_space();
            if (take(',')) {
                skip_space();
                continue;
            }
            return take('}');
        }
    }

    bool read_value(wire::JsonValue& out, int depth) {
        if (depth > kPlainRowMaxDepth) return false;
        skip_space();
        switch (next()) {
        case '"': {
            std::string_view s;
            if (!scan_string(s)) return false;
            out = std::string(s);
            return true;
        }
        case '{': {
            ++pos_;
            out = wire::JsonValue::object();
            auto& members = out.get_ref<wire::JsonValue::object_t&>();
            const auto place = [&](std::string key) -> wire::JsonValue* {
                auto [it, added] = members.try_emplace(std::move(key));
                return added ? &it->second : nullptr;
            };
            return read_members(place, depth + 1);
        }
        case '[': {
            ++pos_;
            out = wire::JsonValue::array();
            skip_space();
            if (take(']')) return true;
            for (;;) {
                if (!read_value(out.emplace_back(), depth + 1)) return false;
                skip_space();
                if (take(',')) continue;
                return take(']');
            }
        }
        case 't': out = true; return take_word("true");
        case 'f': out = false; return take_word("false");
        case 'n': out = nullptr; return take_word("null");
        case '\0': return false;
        default: {
            double d = 0;
            if (!scan_number(d)) return false;
            out = d;
            return true;
        }
        }
    }
};

// One member of an object being written: its key, and where its value lies in the text, or the
// value's text itself for a member the writer adds.
struct PlainMember {
    std::string_view key;
    std::size_t begin = 0, end = 0;
    std::string_view given;
};

// Writes plain JSON text in the page form in one pass over it: object members in ascending byte
// order of their keys at every depth, numbers as the wire writes a double. The output is what the
// wire writer gives for the tree `PlainRowReader` reads from the same text.
class PlainRowWriter : PlainScanner {
public:
    PlainRowWriter(std::string_view text, std::string& out) : PlainScanner(text), out_(out) {}

    // The row object with `extra` members (each key with its value's text) set over its own.
    bool write_row(std::span<const PlainMember> extra) {
        skip_space();
        if (next() != '{') return false;
        std::vector<PlainMember> members(extra.begin(), extra.end());
        if (!write_object(1, members)) return false;
        return at_end();
    }

private:
    // Skips one value, checking that it is plain.
    bool skip_value(int depth) {
        if (depth > kPlainRowMaxDepth) return false;
        skip_space();
        switch (next()) {
        case '"': {
            std::string_view s;
            return scan_string(s);
        }
        case '{': {
            ++pos_;
            skip_space();
            if (take('}')) return true;
            for (;;) {
                std::string_view key;
                if (!scan_string(key)) return false;
                skip_space();
                if (!take(':') || !skip_value(depth + 1)) return false;
                skip_space();
                if (take(',')) {
                    skip_space();
                    continue;
                }
                return take('}');
            }
        }
        case '[': {
            ++pos_;
            skip_space();
            if (take(']')) return true;
            for (;;) {
                if (!skip_value(depth + 1)) return false;
                skip_space();
                if (take(',')) continue;
                return take(']');
            }
        }
        case 't': return take_word("true");
        case 'f': return take_word("false");
        case 'n': return take_word("null");
        case '\0': return false;
        default: {
            double d = 0;
            return scan_number(d);
        }
        }
    }

    // The object at the cursor, its members sorted, with `members` (given values) besides; a key
    // given twice in the text is not plain, a given member takes the place of the text's own.
    bool write_object(int depth, std::vector<PlainMember>& members) {
        if (!take('{')) return false;
        skip_space();
        if (!take('}')) {
            for (;;) {
                PlainMember m;
                if (!scan_string(m.key)) return false;
                skip_space();
                if (!take(':')) return false;
                skip_space();
                m.begin = pos_;
                if (!skip_value(depth)) return false;
                m.end = pos_;
                members.push_back(m);
                skip_space();
                if (take(',')) {
                    skip_space();
                    continue;
                }
                if (!take('}')) return false;
                break;
            }
        }
        // Stable: of two equal keys the given member comes first and wins.
        std::stable_sort(members.begin(), members.end(), [](const PlainMember& a, const PlainMember& b) { return a.key < b.key; });
        const std::size_t end_of_object = pos_;
        out_ += '{';
        for (std::size_t i = 0; i < members.size();) {
            // A run of one key: the text may hold it once; a given member sorts first and wins.
            std::size_t run_end = i, own = 0;
            for (; run_end < members.size() && members[run_end].key == members[i].key; ++run_end)
                if (members[run_end].given.empty()) ++own;
            if (own > 1) return false;
            const PlainMember& m = members[i];
            if (i > 0) out_ += ',';
            i = run_end;
            out_ += '"';
            out_ += m.key;
            out_ += "\":";
            if (!m.given.empty()) {
                out_ += m.given;
                continue;
            }
            pos_ = m.begin;
            if (!write_value(depth)) return false;
        }
        out_ += '}';
        pos_ = end_of_object;
        return true;
    }

    bool write_value(int depth) {
        if (depth > kPlainRowMaxDepth) return false;
        skip_space();
        switch (next()) {
        case '"': {
            std::string_view s;
            if (!scan_string(s)) return false;
            out_ += '"';
            out_ += s;
            out_ += '"';
            return true;
        }
        case '{': {
            std::vector<PlainMember> members;
            return write_object(depth + 1, members);
        }
        case '[': {
            ++pos_;
            out_ += '[';
            skip_space();
            if (take(']')) {
                out_ += ']';
                return true;
            }
            for (bool first = true;; first = false) {
                if (!first) out_ += ',';
                if (!write_value(depth + 1)) return false;
                skip_space();
                if (take(',')) continue;
                out_ += ']';
                return take(']');
            }
        }
        case 't': out_ += "true"; return take_word("true");
        case 'f': out_ += "false"; return take_word("false");
        case 'n': out_ += "null"; return take_word("null");
        case '\0': return false;
        default: {
            double d = 0;
            if (!scan_number(d)) return false;
            wire::msg::append_float(out_, d);
            return true;
        }
        }
    }

    std::string& out_;
};

} // namespace

std::optional<types::events::DbLiveRow> db_live_row_from_plain_text(std::string_view text) {
    types::events::DbLiveRow row;
    PlainRowReader reader(text);
    if (!reader.read_row(row)) return std::nullopt;
    return row;
}

std::optional<std::string> db_live_change_text_from_plain_text(std::string_view text, std::string_view op,
                                                               std::string_view source) {
    // The values' texts as the wire writes the two strings; they are plain when written by the
    // program, which the check keeps true.
    std::string op_text = "\"" + std::string(op) + "\"", source_text = "\"" + std::string(source) + "\"";
    for (std::string_view s : {op, source})
        if (std::ranges::any_of(s, [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 ||
                                                       static_cast<unsigned char>(c) >= 0x80; }))
            return std::nullopt;
    const PlainMember extra[] = {{.key = "__op__", .given = op_text}, {.key = "__source__", .given = source_text}};
    std::string out;
    out.reserve(text.size() + 48);
    PlainRowWriter writer(text, out);
    if (!writer.write_row(extra)) return std::nullopt;
    return out;
}

} // namespace merivane::db
