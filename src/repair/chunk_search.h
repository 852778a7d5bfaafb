// Finding chunk ids in damaged data at memory speed.
//
// Behind damage the scan looks for the next chunk by the last two letters of
// its id: a byte 'w' or 'd' directly followed by 'b' or 'c' (audio and
// video), or two '_' (interleaved DV, whose files hold nothing else). Damaged
// data holds such a pair only every 10 KiB or so, so the search spends nearly all
// its time on bytes that belong to no pair. It therefore tests sixteen
// positions at once with the processor's vector instructions where it has
// them (SSE2, which every x86-64 processor has); elsewhere it looks at eight
// bytes at once for the rarer half of a pair, a 'b' or 'c', and only where
// the eight hold one does it check byte by byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "repair/vector_state.h"

namespace tolvane::repair {

namespace detail {
inline bool pairFirst(std::uint8_t c) { return c == 'w' || c == 'd'; }
inline bool pairSecond(std::uint8_t c) { return c == 'b' || c == 'c'; }
inline bool isPair(std::uint8_t a, std::uint8_t b) {
    return (pairFirst(a) && pairSecond(b)) || (a == '_' && b == '_');
}

// Does any of the eight bytes of `w` read 'b', 'c' or '_'? Setting bit 0 maps
// 'b' and 'c' to 'c' (0x63); XOR turns that into a zero byte, and the classic
// test (v - 0x01..) & ~v & 0x80.. is non-zero exactly when some byte is zero.
inline bool anyPairSecond(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    const std::uint64_t v = (w | kOnes) ^ (kOnes * 0x63);
    const std::uint64_t u = w ^ (kOnes * '_');
    return ((v - kOnes) & ~v & (kOnes * 0x80)) != 0 || ((u - kOnes) & ~u & (kOnes * 0x80)) != 0;
}
}  // namespace detail

// Offset of the first pair in data[0..n): the smallest i with i + 1 < n,
// data[i] 'w' or 'd' and data[i + 1] 'b' or 'c', or both '_'; n if there is
// none. Reads
// nothing outside data[0..n).
inline std::size_t findIdPair(const std::uint8_t* data, std::size_t n) {
    using detail::isPair;
    std::size_t i = 0;
#if defined(__SSE2__)
    clearUpperVectorHalves();
    // Pairs starting at i..i+15: their first bytes from data + i, their
    // second bytes from data + i + 1.
    const __m128i w = _mm_set1_epi8('w');
    const __m128i d = _mm_set1_epi8('d');
    const __m128i c = _mm_set1_epi8('c');
    const __m128i one = _mm_set1_epi8(1);
    const __m128i under = _mm_set1_epi8('_');
    for (; i + 17 <= n; i += 16) {
        const __m128i firsts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i seconds = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
        const __m128i first = _mm_or_si128(_mm_cmpeq_epi8(firsts, w), _mm_cmpeq_epi8(firsts, d));
        const __m128i second = _mm_cmpeq_epi8(_mm_or_si128(seconds, one), c);  // 'b' | 1 is 'c'
        const __m128i dv = _mm_and_si128(_mm_cmpeq_epi8(firsts, under), _mm_cmpeq_epi8(seconds, under));
        const unsigned hits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_and_si128(first, second), dv)));
        if (hits != 0) return i + static_cast<std::size_t>(std::countr_zero(hits));
    }
#endif
    // Pairs starting at i..i+7 have their second bytes at i+1..i+8.
    for (; i + 9 <= n; i += 8) {
        std::uint64_t seconds;
        std::memcpy(&seconds, data + i + 1, 8);
        if (!detail::anyPairSecond(seconds)) continue;
        for (std::size_t k = i; k < i + 8; ++k) {
            if (isPair(data[k], data[k + 1])) return k;
        }
    }
    for (; i + 1 < n; ++i) {
        if (isPair(data[i], data[i + 1])) return i;
    }
    return n;
}

}  // namespace tolvane::repair
