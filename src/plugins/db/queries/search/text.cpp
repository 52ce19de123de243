/*
 * Splits a query into lowercase tokens, finds where those tokens occur in a candidate's fields,
 * and composes the fields into one cut text with highlight ranges. Text is decoded one character
 * at a time, and positions are counted in UTF-16 units, so the same offsets serve matching,
 * composing and cutting. Fields go through the same lowercase mapping as the query, and each
 * folded character remembers the span of its source. The ranges found per field go to the builder,
 * which shifts them to the composed text as segments are appended. Finishing comes last, because
 * it consumes the builder: it widens windows around the anchors and moves the highlights once
 * more, to the output text.
 */
#include "plugins/db/queries/search/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <limits>

#include "support/json/utf8.hpp"

namespace merivane::db {
namespace {

constexpr std::size_t kQueryCharLimit = 256;
constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// Sums in 64 bits and caps the result, so that an offset in a huge text stays at the 32-bit
// maximum instead of wrapping round to a small number.
std::uint32_t saturating_add(std::uint32_t a, std::uint64_t b) {
    const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
    return sum > kMax32 ? kMax32 : static_cast<std::uint32_t>(sum);
}

// Characters from U+10000 up take a surrogate pair, so an emoji counts as 2.
std::uint32_t utf16_width(char32_t c) { return c >= 0x10000 ? 2 : 1; }

// Decodes UTF-8; a byte that starts no well-formed sequence reads as U+FFFD.
template <class F>
void for_each_char(std::string_view text, F&& f) {
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        std::size_t len = wire::utf8::decode(text.substr(i), c);
        // Stepping over a single byte keeps the loop moving on malformed input and lets decoding
        // resume at the next byte. The callback still gets the real byte offset and length, so a
        // slice copies the original byte and not the replacement character.
        if (len == 0) {
            c = 0xFFFD;
            len = 1;
        }
        f(c, i, len);
        i += len;
    }
}

// Ends the current run. The buffer is emptied even when the token is dropped, so the next run
// starts clean; calling this with an empty buffer adds nothing. Inner apostrophes survive the
// trimming: 'don't' in quotes becomes don't.
void push_search_token(std::vector<std::string>& tokens, std::u32string& buffer) {
    std::size_t first = 0;
    std::size_t last = buffer.size();
    while (first < last && buffer[first] == U'\'') ++first;
    while (last > first && buffer[last - 1] == U'\'') --last;
    bool alnum = false;
    std::string token;
    for (std::size_t i = first; i < last; ++i) {
        alnum = alnum || search_char_is_alphanumeric(buffer[i]);
        wire::utf8::encode(token, buffer[i]);
    }
    buffer.clear();
    if (token.empty() || !alnum) return;
    if (std::find(tokens.begin(), tokens.end(), token) != tokens.end()) return;
    tokens.push_back(std::move(token));
}

// A field's characters lowercased one by one, each with the UTF-16 span of its source character.
struct FoldedField {
    DbSearchMatchedField kind;
    std::u32string chars;
    // Runs parallel to `chars`: the same index gives a folded character and its source span.
    std::vector<DbSearchRange> spans;
};

FoldedField fold_search_field(const SearchField& field) {
    FoldedField folded{field.kind, {}, {}};
    std::uint32_t offset = 0;
    std::u32string lowered;
    for_each_char(field.text, [&](char32_t c, std::size_t, std::size_t) {
        lowered.clear();
        search_lowercase_char(c, lowered);
        const std::uint32_t end = saturating_add(offset, utf16_width(c));
        for (char32_t l : lowered) {
            // One source character may fold to several, and all of them get its whole span. U+0130
            // becomes i plus a combining dot, both with the span {0, 1} at the start of a field,
            // so a match on the i alone highlights the complete letter.
            folded.chars.push_back(l);
            folded.spans.push_back({offset, end});
        }
        offset = end;
    });
    return folded;
}

std::u32string to_chars(std::string_view text) {
    std::u32string out;
    for_each_char(text, [&](char32_t c, std::size_t, std::size_t) { out.push_back(c); });
    return out;
}

// Offsets of every character start of a text, followed by its length.
std::vector<std::uint32_t> char_boundaries(std::string_view text) {
    std::vector<std::uint32_t> bounds;
    std::uint32_t offset = 0;
    for_each_char(text, [&](char32_t c, std::size_t, std::size_t) {
        bounds.push_back(offset);
        offset = saturating_add(offset, utf16_width(c));
    });
    // The closing length makes the list non-empty even for an empty text, which
    // boundary_at_or_after relies on when it reads the last element.
    bounds.push_back(offset);
    return bounds;
}

// Rounds down to a character start. With the bounds 0, 1, 3, 4 (a letter, an emoji, a letter), 2
// lies inside the emoji and gives 1.
std::uint32_t boundary_at_or_before(const std::vector<std::uint32_t>& bounds, std::uint32_t x) {
    auto it = std::upper_bound(bounds.begin(), bounds.end(), x);
    return it == bounds.begin() ? 0 : *(it - 1);
}

// Rounds up to a character start, or to the text's length when x lies beyond it. With the bounds
// 0, 1, 3, 4, 2 gives 3.
std::uint32_t boundary_at_or_after(const std::vector<std::uint32_t>& bounds, std::uint32_t x) {
    auto it = std::lower_bound(bounds.begin(), bounds.end(), x);
    return it == bounds.end() ? bounds.back() : *it;
}

} // namespace

bool search_char_is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const auto ch = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(ch, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(ch);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Maps the character without its neighbours, so a capital sigma becomes the ordinary small sigma
// even at the end of a word. Query and fields both pass through here, which keeps their folded
// forms comparable.
void search_lowercase_char(char32_t c, std::u32string& out) {
    if (c < 0x80) {
        out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return;
    }
    UChar source[2];
    int32_t source_len = 0;
    U16_APPEND_UNSAFE(source, source_len, static_cast<UChar32>(c));
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: no language-specific rules (Turkish dotless i and the like).
    const int32_t len = u_strToLower(lowered, 8, source, source_len, "", &status);
    // If the full mapping fails or does not fit, the simple one-to-one mapping is used, so the
    // output still gains a character.
    if (U_FAILURE(status) || len > 8) {
        out.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
        return;
    }
    for (int32_t i = 0; i < len;) {
        UChar32 l;
        U16_NEXT(lowered, i, len, l);
        out.push_back(static_cast<char32_t>(l));
    }
}

// For the query "Don't STOP, don't", the first space ends don't and the comma ends stop. The space
// after the comma finds an empty buffer and adds nothing, and the last don't is dropped as a
// repeat, leaving don't and stop.
std::vector<std::string> tokenize_search_query(std::string_view query) {
    std::vector<std::string> tokens;
    std::u32string buffer;
    std::u32string lowered;
    std::size_t count = 0;
    for_each_char(query, [&](char32_t c, std::size_t, std::size_t) {
        // The limit counts source characters, before lowercasing can lengthen them. Later ones are
        // decoded but ignored.
        if (count++ >= kQueryCharLimit) return;
        lowered.clear();
        search_lowercase_char(c, lowered);
        for (char32_t l : lowered) {
            if (l == U'\'' || search_char_is_alphanumeric(l)) {
                buffer.push_back(l);
            } else {
                push_search_token(tokens, buffer);
            }
        }
    });
    // No separator follows the last run, so it has to be flushed here; a word cut by the limit is
    // kept in its shortened form.
    push_search_token(tokens, buffer);
    return tokens;
}

std::uint32_t utf16_length(std::string_view text) {
    std::uint32_t length = 0;
    for_each_char(text, [&](char32_t c, std::size_t, std::size_t) { length = saturating_add(length, utf16_width(c)); });
    return length;
}

std::string utf16_slice(std::string_view text, std::uint32_t from, std::uint32_t to) {
    std::string out;
    std::uint64_t offset = 0;
    for_each_char(text, [&](char32_t c, std::size_t at, std::size_t len) {
        const std::uint64_t end = offset + utf16_width(c);
        // A character that straddles an edge is left out whole, so no half surrogate pair is
        // produced: a letter and an emoji sliced from 0 to 2 give just the letter.
        if (offset >= from && end <= to) out.append(text.substr(at, len));
        offset = end;
    });
    return out;
}

std::vector<DbSearchRange> sort_merge_ranges(std::vector<DbSearchRange> ranges) {
    std::stable_sort(ranges.begin(), ranges.end(), [](const DbSearchRange& a, const DbSearchRange& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    std::vector<DbSearchRange> merged;
    for (const auto& r : ranges) {
        if (!merged.empty() && r.start <= merged.back().end) {
            // The maximum matters when a range lies within the previous one: {0, 9} and {2, 4}
            // must stay {0, 9}. After sorting, only the last merged range can still meet the next
            // one.
            merged.back().end = std::max(merged.back().end, r.end);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

bool search_field_matched(const SearchMatchData& match, DbSearchMatchedField kind) {
    return std::find(match.matched_fields.begin(), match.matched_fields.end(), kind) != match.matched_fields.end();
}

// Expects `matched_fields` to hold one kind per token, in token order, and the tokens to be
// lowercase already, since only the fields are folded here. With no matched fields it returns no
// ranges at all. Ranges are relative to their own field's text.
SearchMatchData global_search_match_ranges(const std::vector<SearchField>& fields, const std::vector<std::string>& tokens,
                                           std::vector<DbSearchMatchedField> matched_fields) {
    SearchMatchData data;
    data.matched_fields = std::move(matched_fields);
    if (data.matched_fields.empty()) return data;

    std::vector<FoldedField> folded;
    for (const auto& field : fields)
        if (search_field_matched(data, field.kind)) folded.push_back(fold_search_field(field));
    std::vector<std::u32string> token_chars;
    token_chars.reserve(tokens.size());
    for (const auto& token : tokens) token_chars.push_back(to_chars(token));

    // Reads as many field characters as the token has from p on, so callers must first check that
    // p plus the token length stays within the field.
    auto occurs_at = [](const FoldedField& field, const std::u32string& token, std::size_t p) {
        return std::equal(token.begin(), token.end(), field.chars.begin() + static_cast<std::ptrdiff_t>(p));
    };
    auto range_at = [](const FoldedField& field, std::size_t p, std::size_t n) {
        return DbSearchRange{field.spans[p].start, field.spans[p + n - 1].end};
    };

    for (const auto& field : folded) {
        for (const auto& token : token_chars) {
            const std::size_t n = token.size();
            if (n == 0 || n > field.chars.size()) continue;
            // Moves on by one character, so overlapping occurrences are all recorded: aa in aaa
            // gives {0, 2} and {1, 3}. They are merged when the snippet is finished.
            for (std::size_t p = 0; p + n <= field.chars.size(); ++p)
                if (occurs_at(field, token, p)) data.highlights[field.kind].push_back(range_at(field, p, n));
        }
    }

    // Pairs token i with reported field i; the smaller count keeps both indexes in range. A token
    // that does not occur literally in its field gets no anchor.
    const std::size_t anchored = std::min(token_chars.size(), data.matched_fields.size());
    for (std::size_t i = 0; i < anchored; ++i) {
        const DbSearchMatchedField kind = data.matched_fields[i];
        auto field = std::find_if(folded.begin(), folded.end(), [&](const FoldedField& f) { return f.kind == kind; });
        const auto& token = token_chars[i];
        const std::size_t n = token.size();
        if (field == folded.end() || n == 0 || n > field->chars.size()) continue;
        for (std::size_t p = 0; p + n <= field->chars.size(); ++p) {
            if (occurs_at(*field, token, p)) {
                data.anchors[kind].push_back(range_at(*field, p, n));
                break;
            }
        }
    }
    return data;
}

void SnippetBuilder::append_segment(DbSearchMatchedField kind, std::string_view text,
                                    const std::vector<DbSearchRange>* highlights,
                                    const std::vector<DbSearchRange>* anchors, std::string_view separator, bool mark) {
    text_.append(separator);
    length_ = saturating_add(length_, utf16_length(separator));
    // Taken after the separator is counted and before the text is, so it is where the field
    // starts. After a 4-unit name and the 3-unit " · ", the base is 7 and a field range {0, 2}
    // becomes {7, 9}.
    const std::uint32_t base = length_;
    text_.append(text);
    length_ = saturating_add(length_, utf16_length(text));
    if (mark && std::find(marked_.begin(), marked_.end(), kind) == marked_.end()) marked_.push_back(kind);
    if (highlights)
        for (const auto& r : *highlights)
            highlights_.push_back({saturating_add(r.start, base), saturating_add(r.end, base), kind});
    if (anchors)
        for (const auto& r : *anchors) anchors_.push_back({saturating_add(r.start, base), saturating_add(r.end, base)});
}

void SnippetBuilder::append_part(DbSearchMatchedField name_kind, std::string_view name, DbSearchMatchedField url_kind,
                                 std::string_view url, const SearchMatchData& match, std::string_view separator) {
    auto ranges = [](const SearchRangesByField& map, DbSearchMatchedField kind) -> const std::vector<DbSearchRange>* {
        auto it = map.find(kind);
        return it == map.end() ? nullptr : &it->second;
    };
    const auto* name_hl = ranges(match.highlights, name_kind);
    const auto* name_an = ranges(match.anchors, name_kind);
    const auto* url_hl = ranges(match.highlights, url_kind);
    const auto* url_an = ranges(match.anchors, url_kind);
    // Without any matched field the name is shown unmarked. An address that matched alone replaces
    // the name, and the given separator goes before whichever segment comes first.
    if (match.matched_fields.empty()) {
        append_segment(name_kind, name, name_hl, name_an, separator, false);
    } else if (search_field_matched(match, url_kind)) {
        if (search_field_matched(match, name_kind)) {
            append_segment(name_kind, name, name_hl, name_an, separator, true);
            append_segment(url_kind, url, url_hl, url_an, kSnippetPartSeparator, true);
        } else {
            append_segment(url_kind, url, url_hl, url_an, separator, true);
        }
    } else {
        append_segment(name_kind, name, name_hl, name_an, separator, search_field_matched(match, name_kind));
    }
}

SearchSnippet SnippetBuilder::finish(std::uint32_t max_len) && {
    const std::uint32_t total = length_;
    const auto bounds = char_boundaries(text_);

    // Windows of the composed text to show.
    std::vector<DbSearchRange> windows = sort_merge_ranges(anchors_);
    // Each branch leaves at least one window, even for an empty text, so the front and back reads
    // further down are valid.
    if (max_len >= total) {
        windows = {{0, total}};
    } else if (windows.empty()) {
        windows = {{0, boundary_at_or_before(bounds, max_len)}};
    } else {
        // Counts the anchors plus one unit for each ellipsis they would need, then shares what is
        // left of the limit. With a total of 100, a limit of 20 and one anchor {50, 54}, 6 units
        // are reserved and 14 are spare, so the window becomes {43, 61}: 18 units and two
        // ellipses.
        std::uint32_t reserved = 0;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            reserved = saturating_add(reserved, windows[i].end - windows[i].start);
            if (i > 0 && windows[i - 1].end < windows[i].start) reserved = saturating_add(reserved, 1);
        }
        if (windows.front().start != 0) reserved = saturating_add(reserved, 1);
        if (windows.back().end < total) reserved = saturating_add(reserved, 1);
        const std::uint32_t spare = reserved >= max_len ? 0 : max_len - reserved;
        const auto count = static_cast<std::uint32_t>(windows.size());
        for (std::uint32_t i = 0; i < count; ++i) {
            auto& w = windows[i];
            // The first windows take the remainder: 7 spare units over two windows give 4 and 3.
            const std::uint32_t extra = spare / count + (i < spare % count ? 1 : 0);
            std::uint32_t left = w.start == 0 ? 0 : extra / 2;
            const std::uint32_t right = extra - left;
            if (w.end == total) left = extra;
            const std::uint32_t start = w.start > left ? w.start - left : 0;
            const std::uint64_t end = static_cast<std::uint64_t>(w.end) + right;
            // Both edges round inward, so widening never exceeds its share or splits a character.
            // The anchor itself stays whole, because its edges are character boundaries.
            w.start = boundary_at_or_after(bounds, start);
            w.end = boundary_at_or_before(bounds, (w.end == total || end > total) ? total : static_cast<std::uint32_t>(end));
        }
        // Widened windows may now overlap or touch; unmerged, their shared text would be copied
        // twice.
        windows = sort_merge_ranges(std::move(windows));
    }

    // The output text and the highlights that lie wholly inside a window.
    SearchSnippet out;
    std::uint32_t out_len = 0;
    std::vector<Highlight> copied;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto [s, e] = windows[i];
        if ((i == 0 && s != 0) || (i > 0 && windows[i - 1].end < s)) {
            out.search_text.append(kSnippetEllipsis);
            out_len = saturating_add(out_len, 1);
        }
        const std::uint32_t k = out_len;
        std::string slice = utf16_slice(text_, s, e);
        out_len = saturating_add(out_len, utf16_length(slice));
        out.search_text.append(slice);
        // Shifts from composed to output offsets, with k already counting any ellipsis before the
        // slice. For the window {43, 61}, a highlight {50, 54} becomes {8, 12}.
        for (const auto& h : highlights_)
            if (h.start >= s && h.end <= e) copied.push_back({h.start - s + k, h.end - s + k, h.kind});
    }
    if (windows.back().end < total) {
        out.search_text.append(kSnippetEllipsis);
        out_len = saturating_add(out_len, 1);
    }

    std::stable_sort(copied.begin(), copied.end(), [](const Highlight& a, const Highlight& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.end != b.end) return a.end < b.end;
        return a.kind < b.kind;
    });
    std::vector<Highlight> merged;
    for (const auto& h : copied) {
        if (!merged.empty() && merged.back().kind == h.kind && merged.back().end >= h.start) {
            merged.back().end = std::max(merged.back().end, h.end);
        } else {
            merged.push_back(h);
        }
    }
    std::vector<DbSearchRange> ranges;
    ranges.reserve(merged.size());
    for (const auto& h : merged) ranges.push_back({h.start, h.end});
    // The field kinds are dropped here, so ranges of different kinds that overlap or touch become
    // one.
    out.ranges = sort_merge_ranges(std::move(ranges));
    out.truncated_start = windows.front().start != 0;
    out.truncated_end = windows.back().end < total;

    // Reached when the anchors alone exceed the limit, or when a text without anchors gained its
    // closing ellipsis. With a limit of 10, the latter has 11 units, is cut to 9 and gets the
    // ellipsis back as the tenth. A highlight crossing the cut is removed, not shortened.
    if (out_len > max_len) {
        const auto out_bounds = char_boundaries(out.search_text);
        const std::uint32_t cut = boundary_at_or_before(out_bounds, max_len > 0 ? max_len - 1 : 0);
        out.search_text = utf16_slice(out.search_text, 0, cut);
        if (!out.search_text.ends_with(kSnippetEllipsis)) out.search_text.append(kSnippetEllipsis);
        std::erase_if(out.ranges, [cut](const DbSearchRange& r) { return r.end > cut; });
        out.truncated_end = true;
    }
    out.matched_fields = std::move(marked_);
    return out;
}

} // namespace merivane::db
