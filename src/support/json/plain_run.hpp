#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <string_view>

namespace merivane::wire::detail {

// Bytes of `text` from `from` up to the next one that is not plain ASCII: a quote, a backslash, a
// control character or a byte of a multi-byte character. Sixteen bytes a step where the text has
// them (a byte read past a string's end is still the text's, and only ends the step). Inlined for
// the readers that scan every string of a text; `wire::plain_run` is the same as a call.
[[gnu::always_inline]] inline std::size_t plain_run_inline(std::string_view text, std::size_t from) {
    std::size_t at = from;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    while (at + 16 <= text.size()) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        // As signed bytes, a control character and a byte of 0x80 or more are both below 0x20.
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
        if (const int mask = _mm_movemask_epi8(special); mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(mask)) - from;
        at += 16;
    }
#endif
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++at;
    }
    return at - from;
}

} // namespace merivane::wire::detail
