/*
 * Turns address text into a Url by the URL Standard's state machine, and turns a Url back into
 * text. parse trims and filters the input, then walks it byte by byte; the current state says
 * which component a byte belongs to, and most components collect in a buffer until a delimiter
 * completes them. Hosts go through parse_host, which yields a bracketed IPv6 address, a dotted
 * IPv4 address, an ASCII domain or an opaque host. Because components are normalised and
 * percent-encoded while parsing, serialize and origin mostly just join them. The ICU handle is the
 * one thing shared between calls.
 */
#include "support/url/url.hpp"
#include "support/ascii.hpp"

#include <fmt/format.h>
#include <unicode/uidna.h>

#include <array>
#include <cstdio>
#include <utility>

namespace merivane::url {
namespace {

// The parsers read bytes as unsigned values, 0 to 255, so -1 cannot collide with input; a signed
// char holding 0xFF would equal it.
constexpr int kEnd = -1;

// Takes an int so that kEnd can be passed too and simply fails the range tests, as do negative
// chars from UTF-8 text.
bool url_is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool url_is_digit(int c) { return c >= '0' && c <= '9'; }
bool url_is_hex(int c) { return url_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Precondition: `c` is a hex digit, as url_is_hex tests. Whatever is not 0-9 or a-f falls through
// to the A-F formula.
int url_hex_value(int c) {
    if (url_is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
// Names which printable ASCII characters a component must escape; controls and bytes above 0x7E
// are escaped in every set. Userinfo builds on Path and Path on Query, so a character added to
// Query spreads to both. No set holds '%', so existing escapes pass through unchanged instead of
// becoming "%25".
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool url_in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return url_in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
        return url_in_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
        return url_in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
               (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

// Works on one byte, so a multi-byte UTF-8 character becomes several escapes: "é" (C3 A9) gives
// "%C3%A9".
void url_append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    if (!url_in_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 0xF];
}

bool is_forbidden_host_point(unsigned char c) {
    switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// '%' is refused here because the domain has already been percent-decoded: "a%2541" decodes to
// "a%41", and the leftover '%' fails.
bool is_forbidden_domain_point(unsigned char c) {
    return is_forbidden_host_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Accepts both "C:" and "C|"; parse rewrites the latter to "C:" when it becomes the first path
// segment of a file URL.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && url_is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }
// A third character must be a delimiter: "C:/x" qualifies, while "C:x" is an ordinary segment.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool url_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii::to_lower(a[i]) != ascii::to_lower(b[i])) return false;
    return true;
}
// Escaped dots count as dots, since the path encoder leaves "%2e" as written; otherwise
// "/a/%2e%2e/b" would keep a segment that the plain spelling removes.
bool is_single_dot(std::string_view s) { return s == "." || url_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || url_iequals(s, ".%2e") || url_iequals(s, "%2e.") || url_iequals(s, "%2e%2e");
}

// Removes the last segment, but a file URL keeps a lone drive: ".." on "/C:" stays at "/C:". On an
// empty path it does nothing, so surplus ".." segments stop at the root.
void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
}

// IPv4 number: decimal, "0x" hex or leading-zero octal; nullopt on a bad digit. Values beyond
// 2^32 saturate, which every caller rejects.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        // Nothing need follow the prefix: "0x" leaves an empty digit string and yields 0.
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (const char c : input) {
        int d;
        if (radix == 16 && url_is_hex(c)) d = url_hex_value(c);
        else if (radix == 10 && url_is_digit(c)) d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        else return std::nullopt;
        value = value * radix + d;
        // Clamping after each digit keeps the next multiplication far below 64-bit overflow, while
        // 2^40 still exceeds the largest limit in parse_ipv4, 2^32.
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
    }
    return value;
}

// Returns at least one part, so callers may use back(): "" gives one empty part, and "a." gives
// "a" and "". The parts are views into `s` and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Chooses between IPv4 and a domain by the last label, after dropping one trailing dot: "1.2.3.4."
// and "foo.0x1" end in a number, "1.a" does not.
bool ends_in_a_number(std::string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (const char c : last) digits = digits && url_is_digit(c);
        if (digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("IPv4 address has more than four parts");
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return fail("IPv4 address part is not a number");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return fail("IPv4 address part is out of range");
    std::uint64_t limit = 1;
    for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
    if (numbers.back() >= limit) return fail("IPv4 address is out of range");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        std::uint64_t weight = 1;
        for (std::size_t k = 0; k < 3 - i; ++k) weight *= 256;
        address += numbers[i] * weight;
    }
    return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                       address & 0xFF);
}

// Fills eight 16-bit pieces from the text between the brackets, moves what follows "::" to the
// end, then writes the compressed lower-case form. `piece` is the next slot to fill; `compress` is
// the slot just after the "::", or -1 when there was none.
Result<std::string> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : kEnd; };
    const auto invalid = [] { return fail("invalid IPv6 address"); };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return invalid();
        p += 2;
        // The "::" takes up one slot itself, so it stands for at least one zero piece and at most
        // seven others fit beside it.
        ++piece;
        compress = piece;
    }
    while (at(p) != kEnd) {
        if (piece == 8) return invalid();
        // A ':' here is the second of a pair, the first having been consumed with the previous
        // piece. Two "::" in one address would leave the length of each unknown.
        if (at(p) == ':') {
            if (compress != -1) return invalid();
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && url_is_hex(at(p))) {
            value = value * 16 + url_hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return invalid();
            p -= length;
            // The IPv4 tail fills two pieces, so slot 6 is the last where it can begin.
            if (piece > 6) return invalid();
            int numbers_seen = 0;
            while (at(p) != kEnd) {
                int v4 = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return invalid();
                }
                if (!url_is_digit(at(p))) return invalid();
                while (url_is_digit(at(p))) {
                    const int number = at(p) - '0';
                    // -1 means no digit yet. A part that is already 0 accepts no further digit, so
                    // "01" is refused.
                    if (v4 == -1) v4 = number;
                    else if (v4 == 0) return invalid();
                    else v4 = v4 * 10 + number;
                    if (v4 > 255) return invalid();
                    ++p;
                }
                // Two decimal parts share a piece: 127 then 0 gives 127 * 0x100 + 0 = 0x7f00,
                // after which the piece advances.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return invalid();
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single ':' at the end is an error, while in "1::" the next character is another
            // ':' that the loop handles.
            if (at(p) == kEnd) return invalid();
        } else if (at(p) != kEnd) {
            return invalid();
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress != -1) {
        // Moves the pieces after "::" to the end, last one first. "1::2" arrives with piece 3 and
        // compress 2, so one swap exchanges slots 2 and 7 and leaves 1, six zeros and 2.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return invalid();
    }

    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore_zero = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (best == i) {
            // An earlier piece has already written its ':', so one more completes the "::"; at
            // slot 0 both must be written.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        out += fmt::format("{:x}", address[i]);
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// Opens the ICU handle on the first call and keeps it for the life of the process; later calls
// return the same pointer. Nontransitional processing keeps letters such as "ß", so "faß" becomes
// "xn--fa-hia" and not "fass".
const UIDNA* uts46() {
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        if (U_FAILURE(status)) panic(std::string("uidna_openUTS46 failed: ") + u_errorName(status));
        return made;
    }();
    return idna;
}

enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
    PathStart, Path, OpaquePath, Query, Fragment,
};

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

} // namespace

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Also decides which port parse drops as redundant. "file" is special but has no default, so it
// yields nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

// An opaque path is one string held in the first element and is returned as it is. Otherwise each
// segment gets its own '/', so the segments "a" and "" give "/a/".
std::string Url::path_string() const {
    if (opaque_path) return path.empty() ? std::string() : path.front();
    std::string out;
    for (const auto& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::host_and_port() const {
    if (!host) return {};
    return port ? fmt::format("{}:{}", *host, *port) : *host;
}

std::string Url::serialize(bool exclude_fragment) const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += host_and_port();
    } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
        // Without a host, a path that starts with an empty segment would print as "//x" and be
        // read back as a host. The segments "" and "x" therefore give "web:/.//x", and parsing
        // drops the dot segment again.
        out += "/.";
    }
    out += path_string();
    if (query) out += "?" + *query;
    if (fragment && !exclude_fragment) out += "#" + *fragment;
    return out;
}

// A blob URL takes the origin of the URL in its path, provided that one is http or https; such an
// inner URL is not a blob, so the recursion ends after one step. "file" and non-special schemes
// give "null".
std::string Url::origin() const {
    if (scheme == "blob") {
        auto inner = parse(path_string());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (special() && scheme != "file") return scheme + "://" + host_and_port();
    return "null";
}

// Makes a single pass: "%2541" becomes "%41" and is not decoded again. A '%' without two hex
// digits after it stays, so "100%" is unchanged. The result can hold any byte, including zero.
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && url_is_hex(input[i + 1]) && url_is_hex(input[i + 2])) {
            out += static_cast<char>(url_hex_value(input[i + 1]) * 16 + url_hex_value(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

// Plain ASCII without an "xn--" label is just lower-cased; other names go through ICU. Both routes
// end in the same tests for an empty result and forbidden characters, since the caller's
// percent-decoding can put a '/' or '@' into the name.
Result<std::string> domain_to_ascii(std::string_view domain) {
    std::string ascii;
    bool plain = true;
    for (const char c : domain) plain = plain && static_cast<unsigned char>(c) < 0x80;
    if (plain) {
        // An "xn--" label is ASCII but can encode invalid text, so it has to take the ICU route,
        // whichever case its prefix is in.
        for (const auto label : split_dots(domain))
            if (label.size() >= 4 && url_iequals(label.substr(0, 4), "xn--")) plain = false;
    }
    if (plain) {
        ascii.reserve(domain.size());
        for (const char c : domain) ascii += ascii::to_lower(c);
    } else {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        std::string out(domain.size() * 4 + 64, '\0');
        int32_t length = uidna_nameToASCII_UTF8(uts46(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                static_cast<int32_t>(out.size()), &info, &status);
        // ICU returns the length it needs when the buffer is too small, so the second call gets
        // exactly that much. The missing terminator is then a warning, which U_FAILURE does not
        // count.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            status = U_ZERO_ERROR;
            info = UIDNA_INFO_INITIALIZER;
            out.assign(static_cast<std::size_t>(length), '\0');
            length = uidna_nameToASCII_UTF8(uts46(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            length, &info, &status);
        }
        if (U_FAILURE(status)) return fail(fmt::format("domain to ASCII failed: {}", u_errorName(status)));
        // Hyphen placement and DNS lengths are not checked by the URL Standard.
        constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        // ICU reports malformed names in `info.errors`, not in `status`, so both need testing.
        if ((info.errors & ~ignored) != 0)
            return fail(fmt::format("domain to ASCII failed: IDNA errors 0x{:x}", info.errors & ~ignored));
        out.resize(static_cast<std::size_t>(length));
        ascii = std::move(out);
    }
    if (ascii.empty()) return fail("domain to ASCII gave an empty host");
    for (const char c : ascii)
        if (is_forbidden_domain_point(static_cast<unsigned char>(c)))
            return fail(fmt::format("host contains the forbidden code point 0x{:02X}", static_cast<unsigned char>(c)));
    return ascii;
}

// `special` picks the rules: a special scheme has its host percent-decoded, mapped to ASCII and
// read as IPv4 if it ends in a number, while other schemes keep opaque text with escapes added.
// Brackets mean IPv6 under either.
Result<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return fail("unclosed IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        std::string out;
        for (const char c : input) {
            if (is_forbidden_host_point(static_cast<unsigned char>(c)))
                return fail(fmt::format("opaque host contains the forbidden code point 0x{:02X}",
                                        static_cast<unsigned char>(c)));
            url_append_encoded(out, static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        return out;
    }
    if (input.empty()) return fail("empty host");
    // Decoding comes before the IPv4 test, so "%3127.0.0.1" is recognised as an address and not
    // taken for a name.
    auto ascii = TRY(domain_to_ascii(percent_decode(input)));
    if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
    return ascii;
}

// A base that does not parse fails the call, even if `raw` is absolute. The local base need only
// live through the inner call, as the result holds copies of its fields.
Result<Url> parse(std::string_view raw, std::string_view base) {
    auto parsed_base = TRY(parse(base));
    return parse(raw, &parsed_base);
}

// `base` may be null; input without a scheme then fails. Empty input gives the base without its
// fragment, unless the base has an opaque path, which is an error. The first error ends the parse,
// so no partly filled Url is returned.
Result<Url> parse(std::string_view raw, const Url* base) {
    while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.front()))) raw.remove_prefix(1);
    while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
    std::string input;
    input.reserve(raw.size());
    // Tabs and line breaks go from the middle too, so a scheme split over two lines still reads as
    // one. Positions from here on refer to `input`, not `raw`.
    for (const char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    // The first and last flags persist across '@' signs, as user info can contain several;
    // `inside_brackets` keeps the colons of an IPv6 host from starting a port.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const auto n = static_cast<std::ptrdiff_t>(input.size());
    const auto at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEnd;
    };
    const auto special = [&] { return is_special_scheme(url.scheme); };
    // A '?' opens the query and a '#' the fragment; true when `ch` did either.
    const auto open_query_or_fragment = [&](int ch) {
        if (ch == '?') {
            url.query = "";
            state = State::Query;
            return true;
        }
        if (ch == '#') {
            url.fragment = "";
            state = State::Fragment;
            return true;
        }
        return false;
    };
    const auto copy_base_authority = [&] {
        url.username = base->username;
        url.password = base->password;
        url.host = base->host;
        url.port = base->port;
    };

    // The pass at p == n presents kEnd, which lets the current state finish its component. A `--p`
    // cancels the loop's `++p`, so the next state sees the same character again; each such step
    // also changes the state, which keeps the loop from standing still.
    for (std::ptrdiff_t p = 0; p <= n; ++p) {
        const int c = at(p);
        const auto ends_authority = [&] {
            return c == kEnd || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
        };
        switch (state) {
        case State::SchemeStart:
            if (url_is_alpha(c)) {
                buffer += ascii::to_lower(static_cast<char>(c));
                state = State::Scheme;
            } else {
                state = State::NoScheme;
                --p;
            }
            break;
        case State::Scheme:
            if (url_is_alpha(c) || url_is_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer += ascii::to_lower(static_cast<char>(c));
            } else if (c == ':') {
                url.scheme = std::exchange(buffer, {});
                if (url.scheme == "file") {
                    state = State::File;
                } else if (special() && base && base->scheme == url.scheme) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (special()) {
                    state = State::SpecialAuthoritySlashes;
                } else if (at(p + 1) == '/') {
                    state = State::PathOrAuthority;
                    ++p;
                } else {
                    url.path = {""};
                    url.opaque_path = true;
                    state = State::OpaquePath;
                }
            } else {
                buffer.clear();
                state = State::NoScheme;
                // There was no scheme after all, as in "a/b": start again, the loop's `++p` making
                // this index 0.
                p = -1;
            }
            break;
        case State::NoScheme:
            // A base with an opaque path, such as "mailto:a", has no segments to resolve against,
            // so a fragment is the sole reference it accepts.
            if (!base || (base->opaque_path && c != '#')) return fail("relative URL without a base");
            if (base->opaque_path && c == '#') {
                url.scheme = base->scheme;
                url.path = base->path;
                url.opaque_path = true;
                url.query = base->query;
                url.fragment = "";
                state = State::Fragment;
            } else if (base->scheme != "file") {
                state = State::Relative;
                --p;
            } else {
                state = State::File;
                --p;
            }
            break;
        case State::SpecialRelativeOrAuthority:
            if (c == '/' && at(p + 1) == '/') {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++p;
            } else {
                state = State::Relative;
                --p;
            }
            break;
        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --p;
            }
            break;
        case State::Relative:
            url.scheme = base->scheme;
            if (c == '/' || (special() && c == '\\')) {
                state = State::RelativeSlash;
            } else {
                copy_base_authority();
                url.path = base->path;
                url.query = base->query;
                // At the end of the input or before '#' the base's query stays, and '?' replaces
                // it. Other characters drop the query and the last path segment: "c" on "/a/b?q"
                // gives "/a/c".
                if (!open_query_or_fragment(c) && c != kEnd) {
                    url.query.reset();
                    shorten_path(url);
                    state = State::Path;
                    --p;
                }
            }
            break;
        case State::RelativeSlash:
            if (special() && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::Authority;
            } else {
                copy_base_authority();
                state = State::Path;
                --p;
            }
            break;
        case State::SpecialAuthoritySlashes:
            if (c == '/' && at(p + 1) == '/') {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++p;
            } else {
                state = State::SpecialAuthorityIgnoreSlashes;
                --p;
            }
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --p;
            }
            break;
        case State::Authority:
            if (c == '@') {
                // The earlier '@' turned out to belong to the user info, so it is put back
                // escaped: "a@b@h" gives the user name "a%40b" and the host "h".
                if (at_sign_seen) buffer = "%40" + buffer;
                at_sign_seen = true;
                for (const char b : buffer) {
                    // The first colon separates name and password; later ones are data, so "u:p:q"
                    // gives the password "p%3Aq".
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    url_append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                                       EncodeSet::Userinfo);
                }
                buffer.clear();
            } else if (ends_authority()) {
                if (at_sign_seen && buffer.empty()) return fail("credentials without a host");
                p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::Host:
            if (c == ':' && !inside_brackets) {
                if (buffer.empty()) return fail("missing host");
                url.host = TRY(parse_host(buffer, special()));
                buffer.clear();
                state = State::Port;
            } else if (ends_authority()) {
                --p;
                if (special() && buffer.empty()) return fail("missing host");
                url.host = TRY(parse_host(buffer, special()));
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[') inside_brackets = true;
                if (c == ']') inside_brackets = false;
                buffer += static_cast<char>(c);
            }
            break;
        case State::Port:
            if (url_is_digit(c)) {
                buffer += static_cast<char>(c);
            } else if (ends_authority()) {
                if (!buffer.empty()) {
                    std::uint32_t port = 0;
                    for (const char d : buffer) {
                        port = port * 10 + static_cast<std::uint32_t>(d - '0');
                        // Testing after each digit keeps `port` below 655360, so a long digit
                        // string cannot wrap around.
                        if (port > 65535) return fail("port out of range");
                    }
                    if (default_port(url.scheme) == port) url.port.reset();
                    else url.port = static_cast<std::uint16_t>(port);
                    buffer.clear();
                }
                state = State::PathStart;
                --p;
            } else {
                return fail("invalid port");
            }
            break;
        case State::File:
            url.scheme = "file";
            url.host = "";
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else if (base && base->scheme == "file") {
                url.host = base->host;
                url.path = base->path;
                url.query = base->query;
                if (!open_query_or_fragment(c) && c != kEnd) {
                    url.query.reset();
                    if (!starts_with_windows_drive_letter(std::string_view(input).substr(static_cast<std::size_t>(p))))
                        shorten_path(url);
                    else
                        url.path.clear();
                    state = State::Path;
                    --p;
                }
            } else {
                state = State::Path;
                --p;
            }
            break;
        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                if (base && base->scheme == "file") {
                    url.host = base->host;
                    if (!starts_with_windows_drive_letter(std::string_view(input).substr(static_cast<std::size_t>(p))) &&
                        !base->path.empty() && is_normalized_windows_drive_letter(base->path.front()))
                        url.path.push_back(base->path.front());
                }
                state = State::Path;
                --p;
            }
            break;
        case State::FileHost:
            if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (is_windows_drive_letter(buffer)) {
                    state = State::Path;
                } else if (buffer.empty()) {
                    url.host = "";
                    state = State::PathStart;
                } else {
                    auto host = TRY(parse_host(buffer, true));
                    // In a file URL "localhost" means the same as no host, so both are stored as
                    // an empty host.
                    if (host == "localhost") host.clear();
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::PathStart:
            if (special()) {
                state = State::Path;
                if (c != '/' && c != '\\') --p;
            } else if (!open_query_or_fragment(c) && c != kEnd) {
                state = State::Path;
                if (c != '/') --p;
            }
            break;
        case State::Path: {
            const bool slash = c == '/' || (special() && c == '\\');
            if (c == kEnd || slash || c == '?' || c == '#') {
                if (is_double_dot(buffer)) {
                    shorten_path(url);
                    // A final ".." names a directory, so an empty segment keeps the trailing
                    // slash: "/a/b/.." gives "/a/".
                    if (!slash) url.path.emplace_back();
                } else if (is_single_dot(buffer) && !slash) {
                    url.path.emplace_back();
                } else if (!is_single_dot(buffer)) {
                    // Rewrites "C|" to "C:", the form that shorten_path recognises when it keeps a
                    // drive from being removed.
                    if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
                    url.path.push_back(buffer);
                }
                buffer.clear();
                open_query_or_fragment(c);
            } else {
                url_append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
            }
            break;
        }
        case State::OpaquePath:
            if (open_query_or_fragment(c)) break;
            if (c == ' ') {
                const int next = at(p + 1);
                // A space right before the query or fragment is escaped, since dropping that part
                // would leave it at the end, where the next parse trims it.
                url.path.front() += (next == '?' || next == '#') ? "%20" : " ";
            } else if (c != kEnd) {
                url_append_encoded(url.path.front(), static_cast<unsigned char>(c), EncodeSet::C0Control);
            }
            break;
        case State::Query:
            if (c == '#') {
                url.fragment = "";
                state = State::Fragment;
            } else if (c != kEnd) {
                // The apostrophe is what differs: "?a'b" becomes "?a%27b" under http and stays as
                // written under a non-special scheme.
                url_append_encoded(*url.query, static_cast<unsigned char>(c),
                                   special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
            }
            break;
        case State::Fragment:
            if (c != kEnd) url_append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
            break;
        }
    }
    return url;
}

} // namespace merivane::url
