#pragma once

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Json {

#ifdef __SSE2__
// Sixteen bytes of string text as one bit each (lowest bit first) set where a plain run of
// string text ends: a quote, a backslash, a control character, or a byte of a multi-byte
// UTF-8 sequence (from 0x80, which is below 0x20 as a signed byte).
inline int stringRunEnds(const __m128i& bytes) {
    const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                                      _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
    return _mm_movemask_epi8(ends);
}
#endif

} // namespace Json
