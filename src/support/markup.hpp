#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Character references of XML and HTML text: the characters a writer replaces, and the five
// predefined entities read back.
namespace merivane::markup {

// What `escape` replaces; a set of these.
enum class Escape : std::uint8_t {
    amp = 1,   // & as &amp;
    lt = 2,    // < as &lt;
    gt = 4,    // > as &gt;
    quot = 8,  // " as &quot;
    apos = 16, // ' as &apos;
    nbsp = 32, // U+00A0 as &nbsp; (HTML only)
};

struct EscapeSet {
    std::uint8_t bits = 0;
    constexpr bool has(Escape e) const { return (bits & static_cast<std::uint8_t>(e)) != 0; }
};

constexpr EscapeSet operator|(Escape a, Escape b) {
    return {static_cast<std::uint8_t>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b))};
}
constexpr EscapeSet operator|(EscapeSet a, Escape b) { return {static_cast<std::uint8_t>(a.bits | static_cast<std::uint8_t>(b))}; }

// Element content: & < >.
inline constexpr EscapeSet text_escapes = Escape::amp | Escape::lt | Escape::gt;
// Content and attribute values in either quote: & < > " '.
inline constexpr EscapeSet xml_escapes = text_escapes | Escape::quot | Escape::apos;

// Appends `text` to `out`, each character of `set` as its reference; the rest byte for byte.
void escape_into(std::string_view text, EscapeSet set, std::string& out);
std::string escape(std::string_view text, EscapeSet set = xml_escapes);

// `text` with &amp; &lt; &gt; &quot; &apos; replaced by their characters; any other reference stays
// as written.
std::string unescape(std::string_view text);

} // namespace merivane::markup
