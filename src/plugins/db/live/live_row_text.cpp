#include "plugins/db/live/live_row_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "support/json/messages.hpp"
#include "support/json/plain_run.hpp"
#include "support/json/tape.hpp"
#include "support/json/utf8.hpp"

namespace merivane::db {
namespace {

constexpr int kPlainRowMaxDepth = 64;
// Integers of up to 15 digits are below 2^53: exact as doubles, which pages receive.
constexpr std::size_t kPlainIntegerDigits = 15;

// From `p` on, the first byte that is not plain ASCII, or `end`.
[[gnu::always_inline]] inline const char* plain_run_end(const char* p, const char* end) {
    return p + wire::detail::plain_run_inline(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
}

// The string at `p` (its opening quote), `p` then past its closing one: its body, when it has no
// escape and no control character and its bytes beyond ASCII are well-formed UTF-8. Such a body
// is written back as it is.
[[gnu::always_inline]] inline bool scan_plain_string(const char*& p, const char* end, std::string_view& body) {
    if (p == end || *p != '"') return false;
    const char* begin = ++p;
    bool ascii = true;
    for (;;) {
        p = plain_run_end(p, end);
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

// A change's text as it is written: bytes put straight into a string sized ahead (grown
// geometrically when a text needs more), which `finish` cuts to what was written. A writer takes
// the cursor with room for what it puts (`room`), puts through a copy of it held in a register,
// and hands it back (`done`); all inlined, as they run for every member of every change.
class TextOut {
public:
    TextOut(std::string& out, std::size_t size) : out_(out) {
        resize(size);
        at_ = out_.data();
    }

    [[gnu::always_inline]] char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - at_) < n) grow(n);
        return at_;
    }
    // The same for a cursor taken before and not yet handed back.
    [[gnu::always_inline]] char* room(char* at, std::size_t n) {
        if (static_cast<std::size_t>(end_ - at) >= n) return at;
        at_ = at;
        grow(n);
        return at_;
    }
    [[gnu::always_inline]] void done(char* at) { at_ = at; }

    [[gnu::always_inline]] static void put(char*& at, char c) { *at++ = c; }
    // Short pieces with overlapping fixed-size copies, which need no call and read nothing past
    // the piece; a key or value of a row is mostly under 48 bytes.
    [[gnu::always_inline]] static void put(char*& at, const char* from, std::size_t n) {
        char* to = at;
        at += n;
        if (n > 16) {
            if (n > 64) {
                std::memcpy(to, from, n);
                return;
            }
            for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
            std::memcpy(to + n - 16, from + n - 16, 16);
        } else if (n >= 8) {
            std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + n - 4, from + n - 4, 4);
        } else if (n >= 2) {
            std::memcpy(to, from, 2);
            std::memcpy(to + n - 2, from + n - 2, 2);
        } else if (n == 1) {
            *to = *from;
        }
    }
    [[gnu::always_inline]] static void put(char*& at, std::string_view text) { put(at, text.data(), text.size()); }

    // A double as the wire writes it.
    void put_float(double value) {
        std::string text;
        wire::msg::append_float(text, value);
        char* at = room(text.size());
        put(at, text);
        done(at);
    }

    void finish() { resize(static_cast<std::size_t>(at_ - out_.data())); }

private:
    // The string's bytes from its size on are written before they are read.
    void resize(std::size_t size) {
        out_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
        end_ = out_.data() + out_.size();
    }

    [[gnu::noinline]] void grow(std::size_t n) {
        const auto used = static_cast<std::size_t>(at_ - out_.data());
        resize(std::max(used + n, out_.size() * 2));
        at_ = out_.data() + used;
    }

    std::string& out_;
    char* at_ = nullptr;
    char* end_ = nullptr;
};

// Writes plain JSON text in the page form in one pass over it: object members in ascending byte
// order of their keys at every depth, numbers as the wire writes a double, strings and literals as
// they stand. The output is what the wire writer gives for the tree `PlainRowReader` reads from the
// same text. Written for a write's every change: plain loops over the bytes, and an object's
// members sorted in place without an allocation up to `kInlineMembers`.
class PlainRowWriter {
public:
    // One member: its key (the body between the quotes), the key's first eight bytes as a
    // big-endian number padded with zeros (which no key holds) that orders most keys at once, and
    // its value's text with how it is written (a number written anew, with its double).
    struct Member {
        enum class Kind : unsigned char {
            verbatim,  // as it stands: a string, a literal or a number already in page form
            integer,   // an integer, written with ".0"
            number,    // a number written anew from its double
            container, // an object or an array, written in page form
            given,     // a string body the caller gives, written quoted
        };
        // No initialisers: the members of an object are kept in an array left uninitialised.
        std::uint64_t head;
        const char* key_data;
        std::size_t key_size;
        const char* value_data;
        std::size_t value_size;
        double number;
        Kind kind;

        std::string_view key() const { return {key_data, key_size}; }
        std::string_view value() const { return {value_data, value_size}; }
    };

    // A key's head as `Member::head`, byte by byte.
    static constexpr std::uint64_t key_head(std::string_view key) {
        std::uint64_t head = 0;
        for (std::size_t i = 0; i < 8; ++i) head = head << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
        return head;
    }

    PlainRowWriter(std::string_view text, TextOut& out) : p_(text.data()), end_(text.data() + text.size()), out_(out) {}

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

    // A member's key at the cursor into `m`, with its head: eight bytes read at once where the
    // text has them (its closing quote follows the key).
    [[gnu::always_inline]] bool scan_key(Member& m) {
        std::string_view key;
        if (!scan_string(key)) return false;
        m.key_data = key.data();
        m.key_size = key.size();
        if (end_ - key.data() < 8) {
            m.head = key_head(key);
            return true;
        }
        std::uint64_t head = wire::detail::bytes8(key.data());
        if (key.size() < 8) head = key.empty() ? 0 : head & ~std::uint64_t{0} << (64 - 8 * key.size());
        m.head = head;
        return true;
    }

    [[gnu::always_inline]] bool digit() const { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; }

    template <std::size_t N>
    [[gnu::always_inline]] bool take_word(const char (&word)[N]) {
        constexpr std::size_t n = N - 1;
        if (static_cast<std::size_t>(end_ - p_) < n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (p_[i] != word[i]) return false;
        p_ += n;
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

    // The number at the cursor into `m`, the cursor after it, taking just what `scan_plain_number`
    // takes, and how it is written. An integer of at most 15 digits is written with ".0"; a
    // decimal of at most 15 significant digits, no exponent and no trailing zero, whose first
    // digit's power of ten lies in [-5, 14], is the shortest text of its double, which the wire
    // writer writes in plain decimal, as it stands; any other number anew from its double, read
    // here.
    [[gnu::always_inline]] bool scan_number(Member& m) {
        const char* first = p_;
        if (p_ != end_ && *p_ == '-') ++p_;
        const char* digits_at = p_;
        if (!digit()) return false;
        if (*p_ == '0') ++p_;
        else
            while (digit()) ++p_;
        const auto int_digits = static_cast<std::size_t>(p_ - digits_at);
        const bool point = p_ != end_ && *p_ == '.';
        const char* fraction = p_ + 1;
        if (point) {
            ++p_;
            while (digit()) ++p_;
            if (p_ == fraction) return false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            const char* exponent = p_;
            while (digit()) ++p_;
            if (p_ == exponent) return false;
            m.kind = Member::Kind::number;
            return read_double(first, p_, m.number);
        }
        if (!point) {
            if (int_digits > kPlainIntegerDigits) return false;
            m.kind = Member::Kind::integer;
            return true;
        }
        const bool whole_zero = int_digits == 1 && *digits_at == '0';
        const char* significant_at = fraction; // past the zeros after the point before the first significant digit
        if (whole_zero)
            while (significant_at != p_ && *significant_at == '0') ++significant_at;
        const auto leading = static_cast<std::size_t>(significant_at - fraction);
        const auto significant = (whole_zero ? 0 : int_digits) + static_cast<std::size_t>(p_ - significant_at);
        const bool page_form = p_[-1] != '0' && significant <= kPlainIntegerDigits && (whole_zero ? leading <= 4 : int_digits <= 15);
        if (page_form) return true; // verbatim
        m.kind = Member::Kind::number;
        return read_double(first, p_, m.number);
    }

    static bool read_double(const char* first, const char* last, double& out) {
        const auto read = std::from_chars(first, last, out);
        return read.ec == std::errc() && read.ptr == last && std::isfinite(out);
    }

    // One value at the cursor into `m`, the cursor after it; nested values are checked here and
    // written in page form later.
    [[gnu::always_inline]] bool scan_value(Member& m, int depth) {
        if (depth > kPlainRowMaxDepth || p_ == end_) return false;
        const char* begin = p_;
        m.kind = Member::Kind::verbatim;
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
            if (!scan_number(m)) return false;
            break;
        }
        m.value_data = begin;
        m.value_size = static_cast<std::size_t>(p_ - begin);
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

    // A value scanned before, in page form, at `at`, which has room for its text and three bytes
    // more; `at` is then past it, with room for a closing byte.
    [[gnu::always_inline]] bool write_value(const Member& m, int depth, char*& at) {
        switch (m.kind) {
        case Member::Kind::verbatim: TextOut::put(at, m.value()); return true;
        case Member::Kind::integer:
            TextOut::put(at, m.value());
            TextOut::put(at, ".0", 2);
            return true;
        case Member::Kind::given:
            TextOut::put(at, '"');
            TextOut::put(at, m.value());
            TextOut::put(at, '"');
            return true;
        case Member::Kind::number:
        case Member::Kind::container: {
            out_.done(at);
            bool written = true;
            if (m.kind == Member::Kind::number) out_.put_float(m.number);
            else written = write_container(m.value(), depth);
            at = out_.room(1);
            return written;
        }
        }
        return false;
    }

    bool write_container(std::string_view text, int depth) {
        PlainRowWriter inner(text, out_);
        return text.front() == '{' ? inner.write_object(depth + 1, {}) : inner.write_array(depth + 1);
    }

    bool write_array(int depth) {
        ++p_; // '['
        char* at = out_.room(2);
        TextOut::put(at, '[');
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            TextOut::put(at, ']');
            out_.done(at);
            return true;
        }
        out_.done(at);
        for (bool first = true;; first = false) {
            Member m;
            if (!scan_value(m, depth)) return false;
            at = out_.room(m.value_size + 4);
            if (!first) TextOut::put(at, ',');
            if (!write_value(m, depth, at)) return false;
            bool more = false;
            if (!after_item(']', more)) return false;
            if (!more) TextOut::put(at, ']');
            out_.done(at);
            if (!more) return true;
        }
    }

    // Byte order of two members' keys. Equal heads hold the same first eight bytes or, for a
    // shorter key, the same whole key (a key holds no zero byte): the bytes after the eighth decide.
    [[gnu::always_inline]] static int compare_keys(const Member& a, const Member& b) {
        if (a.head != b.head) return a.head < b.head ? -1 : 1;
        const auto after_head = [](const Member& m) { return m.key().substr(std::min<std::size_t>(m.key_size, 8)); };
        return wire::key_bytes_order(after_head(a), after_head(b));
    }

    // The object at the cursor with its members sorted; `given` members take the place of its own
    // of the same key. A key twice in the text is not plain.
    bool write_object(int depth, std::span<const Member> given) {
        if (p_ == end_ || *p_ != '{') return false;
        ++p_;
        Member inline_members[kInlineMembers];
        std::vector<Member> more;
        std::size_t count = 0;
        const auto add = [&] [[gnu::always_inline]] (const Member& m) {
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
                if (!scan_key(m)) return false;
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
            if (compare_keys(members[i], members[i - 1]) >= 0) continue;
            const Member m = members[i];
            std::size_t j = i;
            do {
                members[j] = members[j - 1];
                --j;
            } while (j > 0 && compare_keys(m, members[j - 1]) < 0);
            members[j] = m;
        }
        char* at = out_.room(2);
        if (count == 0) TextOut::put(at, '{');
        for (std::size_t i = 0; i < count;) {
            // A run of one key: the text may hold it once; a given member sorts first and wins.
            const Member& m = members[i];
            std::size_t run_end = i + 1;
            while (run_end < count && compare_keys(members[run_end], m) == 0) ++run_end;
            if (run_end - i > 1) {
                std::size_t own = 0;
                for (std::size_t j = i; j < run_end; ++j) own += members[j].kind == Member::Kind::given ? 0 : 1;
                if (own > 1) return false;
            }
            at = out_.room(at, m.key_size + m.value_size + 8);
            TextOut::put(at, i == 0 ? '{' : ',');
            TextOut::put(at, '"');
            TextOut::put(at, m.key());
            TextOut::put(at, "\":", 2);
            if (!write_value(m, depth, at)) return false;
            i = run_end;
        }
        TextOut::put(at, '}');
        out_.done(at);
        return true;
    }

    const char* p_;
    const char* end_;
    TextOut& out_;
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
    const auto plain = [](std::string_view s) { return plain_run_end(s.data(), s.data() + s.size()) == s.data() + s.size(); };
    if (!plain(op) || !plain(source)) return std::nullopt;
    using Member = PlainRowWriter::Member;
    constexpr std::string_view op_key = "__op__", source_key = "__source__";
    constexpr std::uint64_t op_head = PlainRowWriter::key_head(op_key), source_head = PlainRowWriter::key_head(source_key);
    const Member extra[] = {
        {op_head, op_key.data(), op_key.size(), op.data(), op.size(), 0, Member::Kind::given},
        {source_head, source_key.data(), source_key.size(), source.data(), source.size(), 0, Member::Kind::given},
    };
    std::string out;
    TextOut sink(out, text.size() + op.size() + source.size() + 64);
    PlainRowWriter writer(text, sink);
    if (!writer.write_row(extra)) return std::nullopt;
    sink.finish();
    return out;
}

} // namespace merivane::db
