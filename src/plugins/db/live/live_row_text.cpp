#include "plugins/db/live/live_row_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "support/json/utf8.hpp"

namespace merivane::db {
namespace {

constexpr int kPlainRowMaxDepth = 64;
// Integers of up to 15 digits are below 2^53: exact as doubles, which pages receive.
constexpr std::size_t kPlainIntegerDigits = 15;

// A one-pass reader of plain JSON text; any `false` means "not plain", never "invalid": the full
// reader decides then.
class PlainRowReader {
public:
    explicit PlainRowReader(std::string_view text) : text_(text) {}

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
            std::string key;
            if (!read_string(key)) return false;
            skip_space();
            if (!take(':')) return false;
            auto* slot = place(std::move(key));
            if (!slot || !read_value(*slot, depth)) return false;
            skip_space();
            if (take(',')) {
                skip_space();
                continue;
            }
            return take('}');
        }
    }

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

    // A string with no escape and no control character; bytes beyond ASCII must be well-formed UTF-8.
    bool read_string(std::string& out) {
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
        const std::string_view body = text_.substr(begin, pos_ - begin);
        ++pos_;
        if (!ascii && !wire::utf8::valid(body)) return false;
        out.assign(body);
        return true;
    }

    bool read_number(wire::JsonValue& out) {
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
        double d = 0;
        const auto read = std::from_chars(first, last, d);
        if (read.ec != std::errc() || read.ptr != last || !std::isfinite(d)) return false;
        out = d;
        return true;
    }
    bool skip_digits() {
        const std::size_t from = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return pos_ > from;
    }

    bool read_value(wire::JsonValue& out, int depth) {
        if (depth > kPlainRowMaxDepth) return false;
        skip_space();
        if (pos_ >= text_.size()) return false;
        switch (text_[pos_]) {
        case '"': {
            std::string s;
            if (!read_string(s)) return false;
            out = std::move(s);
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
        default: return read_number(out);
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

std::optional<types::events::DbLiveRow> db_live_row_from_plain_text(std::string_view text) {
    types::events::DbLiveRow row;
    PlainRowReader reader(text);
    if (!reader.read_row(row)) return std::nullopt;
    return row;
}

} // namespace merivane::db
