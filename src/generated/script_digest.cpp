/*
 * Extracts the inline scripts of an HTML page and turns script bytes into policy hash sources; the
 * two public functions are independent, and a caller feeds the results of one to the other. The
 * page is scanned from one "<" to the next without building a tree: comments are skipped, a
 * script's start tag is read for its end and a "src" attribute, and the text up to "</script" is
 * taken. The returned views point into the page, so its buffer must outlive them.
 */
#include "generated/script_digest.hpp"
#include "support/base64.hpp"
#include "support/ascii.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <array>

namespace merivane::generated {

namespace {

// Position of the first case-insensitive occurrence of `needle` (lower case) at or after `from`.
std::size_t find_ci(std::string_view hay, std::string_view needle, std::size_t from) {
    if (needle.size() > hay.size())
        return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
        bool same = true;
        for (std::size_t j = 0; j < needle.size() && same; ++j)
            same = ascii::to_lower(hay[i + j]) == needle[j];
        if (same)
            return i;
    }
    return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct OpenTag {
    // Stays npos when the page ends inside the tag, which makes inline_scripts() stop.
    std::size_t end = std::string_view::npos; // just past '>'
    bool has_src = false;
};

// Reads the attributes of a start tag from `pos` (just after the tag name) to its '>'.
OpenTag read_start_tag(std::string_view html, std::size_t pos) {
    OpenTag tag;
    std::size_t i = pos;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '>') {
            tag.end = i + 1;
            return tag;
        }
        // A slash separates attributes just as a space does, so "<script/src=x>" is still seen to
        // have a source.
        if (is_space(c) || c == '/') {
            ++i;
            continue;
        }
        // A stray "=" here gives an empty name, but the value step below consumes it, so the loop
        // always advances.
        const std::size_t name_start = i;
        while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/')
            ++i;
        std::string name;
        for (char n : html.substr(name_start, i - name_start))
            name.push_back(ascii::to_lower(n));
        if (name == "src")
            tag.has_src = true;
        while (i < html.size() && is_space(html[i]))
            ++i;
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && is_space(html[i]))
                ++i;
            // A quoted value is skipped whole, so the ">" in data-x="a>b" does not end the tag.
            // Without a closing quote the scan jumps to the end of the page.
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                const char quote = html[i];
                const auto close = html.find(quote, i + 1);
                i = close == std::string_view::npos ? html.size() : close + 1;
            } else {
                while (i < html.size() && !is_space(html[i]) && html[i] != '>')
                    ++i;
            }
        }
    }
    return tag;
}

} // namespace

// The digest covers the exact bytes, whitespace included, so the text must not be trimmed or
// re-encoded first.
std::string csp_sha256_source(std::string_view script) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest.data());
    return "'sha256-" + base64::encode(std::span<const std::uint8_t>(digest)) + "'";
}

std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> scripts;
    std::size_t pos = 0;
    while (pos < html.size()) {
        const auto lt = html.find('<', pos);
        if (lt == std::string_view::npos)
            break;
        if (html.substr(lt).starts_with("<!--")) {
            const auto close = html.find("-->", lt + 4);
            if (close == std::string_view::npos)
                break;
            pos = close + 3;
            continue;
        }
        constexpr std::string_view open = "<script";
        // The search is cut off right after the candidate, so only a match at lt is possible and
        // the rest of the page is not scanned. The next character must end the name, which rules
        // out "<scripts>".
        const bool is_script = find_ci(html.substr(0, std::min(html.size(), lt + open.size())), open, lt) == lt &&
                               (lt + open.size() == html.size() || is_space(html[lt + open.size()]) ||
                                html[lt + open.size()] == '>' || html[lt + open.size()] == '/');
        if (!is_script) {
            pos = lt + 1;
            continue;
        }
        const OpenTag tag = read_start_tag(html, lt + open.size());
        if (tag.end == std::string_view::npos)
            break;
        const auto close = find_ci(html, "</script", tag.end);
        // In "<script>a</script>" the tag ends at 8 and the closing tag starts at 9, which leaves
        // the text "a".
        const std::size_t content_end = close == std::string_view::npos ? html.size() : close;
        if (!tag.has_src)
            scripts.push_back(html.substr(tag.end, content_end - tag.end));
        if (close == std::string_view::npos)
            break;
        // Resumes just after the "<" of the closing tag; its remaining characters are passed over
        // in the search for the next "<".
        pos = close + 1;
    }
    return scripts;
}

} // namespace merivane::generated
