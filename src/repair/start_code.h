// Finding start codes (00 00 01) in a chunk's data at memory speed.
//
// The key-frame rules of MPEG-4 Part 2, H.264, HEVC and MPEG-1/2 look for
// the first start code in up to 4 KiB of every frame, and on a stream whose
// frames hold none (damaged, or coded in a form we do not know) they search
// all of those bytes every time. A code begins with two zero bytes in a
// row, which coded data holds rarely: the search tests sixteen positions at
// once for such a pair with the processor's vector instructions where it
// has them (SSE2, which every x86-64 processor has), and looks for the 01
// only behind a pair.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "repair/vector_state.h"

namespace tolvane::repair {

// The first start code (00 00 01) that begins at or after `from`; b.size()
// if there is none. Reads nothing outside b.
inline std::size_t findStartCode(std::span<const std::uint8_t> b, std::size_t from) {
    const std::size_t n = b.size();
    if (from >= n || n - from < 3) return n;
    const std::uint8_t* const data = b.data();
    std::size_t i = from;
#if defined(__SSE2__)
    clearUpperVectorHalves();
    const __m128i zero = _mm_setzero_si128();
    for (; i + 17 <= n; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
        // Bit k: zeros at i + k and i + k + 1.
        unsigned pairs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, zero))) &
                         static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(next, zero)));
        while (pairs != 0) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(pairs));
            if (at + 2 < n && data[at + 2] == 1) return at;
            pairs &= pairs - 1;
        }
    }
#endif
    for (; i + 3 <= n; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
    }
    return n;
}

}  // namespace tolvane::repair
