#include "plugins/db/live/live_row_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/json/messages.hpp"
#include "support/json/tape.hpp"
#include "support/json/utf8.hpp"

namespace merivane::db {
namespace {

constexpr int kPlainRowMaxDepth = 64;
// Integers of up to 15 digits are below 2^53: exact as doubles, which pages receive.
constexpr std::size_t kPlainIntegerDigits = 15;

// The string at `p` (its opening quote), `p` then past its closing one: its body, when it has no
// escape and no control character and its bytes beyond ASCII are well-formed UTF-8. Such a body
// is written back as it is.
bool scan_plain_string(const char*& p, const char* end, std::string_view& body) {
    if (p == end || *p != '"') return false;
    const char* begin = ++p;
    bool ascii = true;
    for (;;) {
        p += wire::plain_run(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
        if (p == end) return false;
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') break;
        if (c == '\\' || c < 0x20) return false;
        ascii = false; // a byte beyond ASCII
        ++p;
    }
    body = std::string_view(begin, static_cast<std::size_t>(p - begin));
    ++p;
    return ascii || wire::utf8::valid(body);
}

// The number at `p`, `p` then past it, as pages receive it: a double, exact for integers of at
// most 15 digits (a longer one is not plain).
bool scan_plain_number(const char*& p, const char* end, double& out) {
    const auto digit = [&] { return p != end && *p >= '0' && *p <= '9'; };
    const auto skip_digits = [&] {
        const char* from = p;
        while (digit()) ++p;
        return p != from;
    };
    const char* first = p;
    if (p != end && *p == '-') ++p;
    const char* digits_at = p;
    if (!digit()) return false;
    if (*p == '0') ++p;
    else skip_digits();
    const auto int_digits = static_cast<std::size_t>(p - digits_at);
    bool integer = true;
    if (p != end && *p == '.') {
        ++p;
        integer = false;
        if (!skip_digits()) return false;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        integer = false;
        if (p != end && (*p == '+' || *p == '-')) ++p;
        if (!skip_digits()) return false;
    }
    if (integer) {
        if (int_digits > kPlainIntegerDigits) return false;
        std::int64_t n = 0;
        if (std::from_chars(first, p, n).ec != std::errc()) return false;
        // "-0" reads as the double it is, as the full reader keeps it.
        out = n == 0 && *first == '-' ? -0.0 : static_cast<double>(n);
        return true;
    }
    const auto read = std::from_chars(first, p, out);
    return read.ec == std::errc() && read.ptr == p && std::isfinite(out);
}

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

    bool scan_string(std::string_view& body) {
        const char* p = text_.data() + pos_;
        const bool plain = scan_plain_string(p, text_.data() + text_.size(), body);
        pos_ = static_cast<std::size_t>(p - text_.data());
        return plain;
    }

    bool scan_number(double& out) {
        const char* p = text_.data() + pos_;
        const bool plain = scan_plain_number(p, text_.data() + text_.size(), out);
        pos_ = static_cast<std::size_t>(p - text_.data());
        return plain;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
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

// Writes plain JSON text in the page form in one pass over it: object members in ascending byte
// order of their keys at every depth, numbers as the wire writes a double, strings and literals as
// they stand. The output is what the wire writer gives for the tree `PlainRowReader` reads from the
// same text. Written for a write's every change: plain loops over the bytes, and an object's
// members sorted in place without an allocation up to `kInlineMembers`.
class PlainRowWriter {
public:
    // One member: its key (the body between the quotes) and its value's text; a number's value,
    // and whether the value is an object or an array, to be written again in page form.
    struct Member {
        std::string_view key;
        std::string_view value;
        double number = 0;
        enum class Kind : unsigned char { verbatim, number, container } kind = Kind::verbatim;
    };

    PlainRowWriter(std::string_view text, std::string& out) : p_(text.data()), end_(text.data() + text.size()), out_(out) {}

    // The row object with `extra` members set over its own ones of the same key.
    bool write_row(std::span<const Member> extra) {
        skip_space();
        if (!write_object(1, extra)) return false;
        skip_space();
        return p_ == end_;
    }

private:
    static constexpr std::size_t kInlineMembers = 32;

    // The small steps are inlined: this runs for every change of every write.
    [[gnu::always_inline]] void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    [[gnu::always_inline]] bool scan_string(std::string_view& body) { return scan_plain_string(p_, end_, body); }

    [[gnu::always_inline]] bool take_word(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    // After an item of a container that `close` ends: `more` when a ',' follows, not when `close`
    // does, either taken; false for anything else.
    [[gnu::always_inline]] bool after_item(char close, bool& more) {
        skip_space();
        if (p_ == end_) return false;
        more = *p_ == ',';
        if (!more && *p_ != close) return false;
        ++p_;
        if (more) skip_space();
        return true;
    }

    // Whether a number's text is already the page form's: an integer of at most 15 digits (written
    // with ".0"), or a decimal of at most 15 significant digits, no exponent and no trailing zero,
    // whose first digit's power of ten lies in [-5, 14]. Such a decimal is the shortest text of its
    // double, which the wire writer writes in plain decimal.
    static bool page_form_number(std::string_view text, bool& integer) {
        std::size_t i = text.front() == '-' ? 1 : 0;
        const std::size_t int_begin = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        const std::size_t int_digits = i - int_begin;
        if (i == text.size()) {
            integer = true;
            return int_digits <= kPlainIntegerDigits;
        }
        integer = false;
        if (text[i] != '.') return false;
        const std::size_t frac_begin = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        if (i != text.size() || i == frac_begin || text.back() == '0') return false;
        const bool whole_zero = int_digits == 1 && text[int_begin] == '0';
        std::size_t leading = 0; // zeros after the point before the first significant digit
        if (whole_zero)
            while (frac_begin + leading < text.size() && text[frac_begin + leading] == '0') ++leading;
        const std::size_t significant = (whole_zero ? 0 : int_digits) + (text.size() - frac_begin) - leading;
        return significant <= kPlainIntegerDigits && (whole_zero ? leading <= 4 : int_digits <= 15);
    }

    // One value at the cursor into `m`, the cursor after it; nested values are checked here and
    // written in page form later.
    bool scan_value(Member& m, int depth) {
        if (depth > kPlainRowMaxDepth || p_ == end_) return false;
        const char* begin = p_;
        switch (*p_) {
        case '"': {
            std::string_view body;
            if (!scan_string(body)) return false;
            break;
        }
        case 't':
            if (!take_word("true")) return false;
            break;
        case 'f':
            if (!take_word("false")) return false;
            break;
        case 'n':
            if (!take_word("null")) return false;
            break;
        case '{':
        case '[':
            if (!skip_container(depth)) return false;
            m.kind = Member::Kind::container;
            break;
        default:
            if (!scan_plain_number(p_, end_, m.number)) return false;
            m.kind = Member::Kind::number;
            break;
        }
        m.value = std::string_view(begin, static_cast<std::size_t>(p_ - begin));
        return true;
    }

    // Past the object or array at the cursor, checking that everything in it is plain.
    bool skip_container(int depth) {
        const bool object = *p_ == '{';
        const char close = object ? '}' : ']';
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == close) {
            ++p_;
            return true;
        }
        for (;;) {
            if (object) {
                std::string_view key;
                if (!scan_string(key)) return false;
                skip_space();
                if (p_ == end_ || *p_ != ':') return false;
                ++p_;
                skip_space();
            }
            Member m;
            bool more = false;
            if (!scan_value(m, depth + 1) || !after_item(close, more)) return false;
            if (!more) return true;
        }
    }

    // A value scanned before, in page form.
    bool write_value(const Member& m, int depth) {
        switch (m.kind) {
        case Member::Kind::verbatim: out_.append(m.value); return true;
        case Member::Kind::number: {
            bool integer = false;
            if (page_form_number(m.value, integer)) {
                out_.append(m.value);
                if (integer) out_.append(".0");
            } else {
                wire::msg::append_float(out_, m.number);
            }
            return true;
        }
        case Member::Kind::container: {
            PlainRowWriter inner(m.value, out_);
            return m.value.front() == '{' ? inner.write_object(depth + 1, {}) : inner.write_array(depth + 1);
        }
        }
        return false;
    }

    bool write_array(int depth) {
        ++p_; // '['
        out_ += '[';
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            out_ += ']';
            return true;
        }
        for (bool first = true;; first = false) {
            Member m;
            if (!scan_value(m, depth)) return false;
            if (!first) out_ += ',';
            bool more = false;
            if (!write_value(m, depth) || !after_item(']', more)) return false;
            if (more) continue;
            out_ += ']';
            return true;
        }
    }

    // The object at the cursor with its members sorted; `given` members (with their values' texts)
    // take the place of its own of the same key. A key twice in the text is not plain.
    bool write_object(int depth, std::span<const Member> given) {
        if (p_ == end_ || *p_ != '{') return false;
        ++p_;
        Member inline_members[kInlineMembers];
        std::vector<Member> more;
        std::size_t count = 0;
        const auto add = [&](const Member& m) {
            if (count < kInlineMembers) inline_members[count] = m;
            else {
                if (more.empty()) more.assign(inline_members, inline_members + kInlineMembers);
                more.push_back(m);
            }
            ++count;
        };
        for (const auto& m : given) add(m);
        skip_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
        } else {
            for (;;) {
                Member m;
                if (!scan_string(m.key)) return false;
                skip_space();
                if (p_ == end_ || *p_ != ':') return false;
                ++p_;
                skip_space();
                bool more = false;
                if (!scan_value(m, depth)) return false;
                add(m);
                if (!after_item('}', more)) return false;
                if (!more) break;
            }
        }
        Member* members = more.empty() ? inline_members : more.data();
        // Insertion sort, stable: of two equal keys a given member, added first, stays first.
        for (std::size_t i = 1; i < count; ++i) {
            const Member m = members[i];
            std::size_t j = i;
            for (; j > 0 && wire::key_bytes_before(m.key, members[j - 1].key); --j) members[j] = members[j - 1];
            members[j] = m;
        }
        const std::size_t given_count = given.size();
        out_ += '{';
        for (std::size_t i = 0; i < count;) {
            // A run of one key: the text may hold it once; a given member sorts first and wins.
            std::size_t run_end = i + 1;
            while (run_end < count && members[run_end].key == members[i].key) ++run_end;
            if (run_end - i > 1) {
                std::size_t own = 0;
                for (std::size_t j = i; j < run_end; ++j) own += is_given(members[j], given, given_count) ? 0 : 1;
                if (own > 1) return false;
            }
            if (i > 0) out_ += ',';
            out_ += '"';
            out_.append(members[i].key);
            out_ += "\":";
            if (!write_value(members[i], depth)) return false;
            i = run_end;
        }
        out_ += '}';
        return true;
    }

    // Whether `m` is one of the given members (it is a copy of one: its value lies in theirs).
    static bool is_given(const Member& m, std::span<const Member> given, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            if (m.value.data() == given[i].value.data()) return true;
        return false;
    }

    const char* p_;
    const char* end_;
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
    // The two values as the wire writes strings; they are plain when written by the program, which
    // the check keeps true.
    if (!wire::all_plain(op) || !wire::all_plain(source)) return std::nullopt;
    std::string values;
    values.reserve(op.size() + source.size() + 4);
    values += '"';
    values += op;
    values += "\"\"";
    values += source;
    values += '"';
    const std::string_view v = values;
    const PlainRowWriter::Member extra[] = {{.key = "__op__", .value = v.substr(0, op.size() + 2)},
                                            {.key = "__source__", .value = v.substr(op.size() + 2)}};
    std::string out;
    out.reserve(text.size() + 48);
    PlainRowWriter writer(text, out);
    if (!writer.write_row(extra)) return std::nullopt;
    return out;
}

} // namespace merivane::db
