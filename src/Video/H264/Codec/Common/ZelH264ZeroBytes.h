// Zeroing of a macroblock's fixed-size arrays. A memset of a known size from 33 bytes up is
// expanded by GCC's generic tuning as `rep stos`, whose start-up costs more than the handful of
// stores these arrays take, once or more a macroblock.
#ifndef ZEL_VIDEO_H264_CODEC_COMMON_H264_ZERO_BYTES_H
#define ZEL_VIDEO_H264_CODEC_COMMON_H264_ZERO_BYTES_H

#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// N bytes from p to 0; N at least 16. Up to 256 bytes the stores are spelt out (no loop that a
// compiler could turn back into a memset; a size that is no multiple of 16 ends with a store
// overlapping the one before). A larger block goes to the library's memset with a size the
// compiler does not see, whose vector loop is the faster one there.
template <std::size_t N>
__attribute__((always_inline)) inline void ZelH264ZeroBytes(void *p)
{
    static_assert(N >= 16, "a size of at least one store");
    auto *bytes = static_cast<unsigned char *>(p);
#if defined(__SSE2__)
    if constexpr (N <= 256) {
        const __m128i zero = _mm_setzero_si128();
        [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
            (_mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + 16 * I), zero), ...);
        }(std::make_index_sequence<N / 16>{});
        if constexpr (N % 16 != 0) _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + N - 16), zero);
    } else {
        std::size_t n = N;
        __asm__("" : "+r"(n));
        std::memset(bytes, 0, n);
    }
#else
    std::memset(bytes, 0, N);
#endif
}

#endif
