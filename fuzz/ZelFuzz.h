// What the fuzz targets share: a check that stops the run with the failed condition, the piece
// lengths of a run that feeds its input in parts, a reader of the input as numbers, and the
// parse-write-parse check of the schema targets.
#ifndef ZEL_FUZZ_H
#define ZEL_FUZZ_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>

// Unlike assert(), stays on in every build type: a fuzz target's checks are its oracle.
#define CHECK(cond)                                                                      \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

// The length of the next part when `rest` bytes remain: all of them (mode 0), 1 to 64 bytes drawn
// from `seed` (mode 1), or one byte (mode 2). Runs of one input in each mode must end the same.
inline std::size_t ZelFuzzNextPiece(std::size_t rest, int mode, std::uint32_t &seed)
{
    if (mode == 1) {
        seed = seed * 1103515245u + 12345u;
        return std::min<std::size_t>(rest, 1 + (seed >> 16) % 64);
    }
    return mode == 2 ? std::min<std::size_t>(rest, 1) : rest;
}

// The input read as big-endian numbers of a few bytes; past its end it reads zeros.
struct ZelFuzzReader {
    const std::uint8_t *data;
    std::size_t size;
    std::uint32_t Take(int bytes)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v = v << 8 | (size != 0 ? *data : 0);
            if (size != 0) ++data, --size;
        }
        return v;
    }
    // A value of T from the next bytes as they lie in memory; past the end they read as zeros.
    template <class T> T Get()
    {
        T v{};
        const std::size_t n = size < sizeof v ? size : sizeof v;
        std::memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
};

// Parse, write, parse: a document that reads is written, and the written text reads back into a
// value that writes the same text again: the first writing is already the fixed point of reading
// and writing. `rewrite(text, &written)` reads and writes once (false when the text does not
// read).
template <class Rewrite>
void ZelFuzzCheckRewriteFixedPoint(const std::string &document, Rewrite rewrite)
{
    std::string first, second;
    if (!rewrite(document, &first)) return;
    CHECK(rewrite(first, &second));
    CHECK(second == first);
}

#endif
