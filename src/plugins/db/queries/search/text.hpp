#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "types/db/db_command_records.hpp"

// Text side of the global search: query tokens, the places where tokens occur in a hit's fields,
// and the snippet shown for a hit. Offsets are UTF-16 code units (how the pages index strings);
// texts are UTF-8. Pure functions, no shared state.
namespace merivane::db {

using types::DbSearchMatchedField;
using types::DbSearchRange;

// Tokens of a query: its first 256 characters, lowercased with the full Unicode mapping, split
// into runs of letters, digits and apostrophes; apostrophes trimmed from both ends; tokens without
// a letter or digit and repeats dropped; order kept. A token never holds `%`, `_` or `\`.
std::vector<std::string> tokenize_search_query(std::string_view query);

// True for a letter or digit: ASCII alphanumerics, the Alphabetic property, numeric categories.
bool search_char_is_alphanumeric(char32_t c);

// Appends the full lowercase mapping of `c` (one to three characters).
void search_lowercase_char(char32_t c, std::u32string& out);

// UTF-16 length of a UTF-8 text, saturated at the 32-bit maximum.
std::uint32_t utf16_length(std::string_view text);

// The characters of `text` whose UTF-16 span lies inside [from, to].
std::string utf16_slice(std::string_view text, std::uint32_t from, std::uint32_t to);

// Sorts by (start, end) and merges ranges that overlap or touch.
std::vector<DbSearchRange> sort_merge_ranges(std::vector<DbSearchRange> ranges);

// One searchable field of a candidate.
struct SearchField {
    std::string_view text;
    DbSearchMatchedField kind;
};

using SearchRangesByField = std::map<DbSearchMatchedField, std::vector<DbSearchRange>>;

// Where the tokens occur in a candidate's fields: every occurrence (highlights) and, per token,
// its first occurrence in the field the statement reported for it (anchors).
struct SearchMatchData {
    std::vector<DbSearchMatchedField> matched_fields;
    SearchRangesByField highlights;
    SearchRangesByField anchors;
};

// Only fields whose kind is among `matched_fields` take part.
SearchMatchData global_search_match_ranges(const std::vector<SearchField>& fields, const std::vector<std::string>& tokens,
                                           std::vector<DbSearchMatchedField> matched_fields);

// The text shown for one hit, with its highlights.
struct SearchSnippet {
    std::string search_text;
    std::vector<DbSearchMatchedField> matched_fields;
    std::vector<DbSearchRange> ranges;
    bool truncated_start = false;
    bool truncated_end = false;
};

inline constexpr std::string_view kSnippetPartSeparator = " \xC2\xB7 "; // " · "
inline constexpr std::string_view kSnippetSideSeparator = " | ";
inline constexpr std::string_view kSnippetEllipsis = "\xE2\x80\xA6";    // "…"

// Composes a hit's text field by field, then cuts it around the anchors to a maximum length.
class SnippetBuilder {
public:
    // Appends `separator` and the field; its ranges are shifted to the composed text. `mark` lists
    // the kind among the snippet's matched fields (once).
    void append_segment(DbSearchMatchedField kind, std::string_view text, const std::vector<DbSearchRange>* highlights,
                        const std::vector<DbSearchRange>* anchors, std::string_view separator, bool mark);
    // One side of a split: its name, its address, or both joined by " · ", as matched.
    void append_part(DbSearchMatchedField name_kind, std::string_view name, DbSearchMatchedField url_kind,
                     std::string_view url, const SearchMatchData& match, std::string_view separator);
    // At most `max_len` UTF-16 units, "…" where text was left out.
    SearchSnippet finish(std::uint32_t max_len) &&;

private:
    struct Highlight {
        std::uint32_t start;
        std::uint32_t end;
        DbSearchMatchedField kind;
    };
    std::string text_;
    std::uint32_t length_ = 0; // UTF-16 units of text_, saturated
    std::vector<DbSearchMatchedField> marked_;
    std::vector<Highlight> highlights_;
    std::vector<DbSearchRange> anchors_;
};

// True when `kind` is one of `match.matched_fields`.
bool search_field_matched(const SearchMatchData& match, DbSearchMatchedField kind);

} // namespace merivane::db
